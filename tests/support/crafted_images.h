// Hostile libraries for the embedding tests and the embedding fuzzer's seeds,
// made from a few lines of code each rather than kept as binary files.
#ifndef KXPROFILE_TESTS_CRAFTED_IMAGES_H
#define KXPROFILE_TESTS_CRAFTED_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxcraft {

using Bytes = std::vector<unsigned char>;

// Little-endian fields written into `b`, bounds-checked (a write past its
// end throws), and `v` rounded up to a multiple of `a`.
void Put16(Bytes& b, std::size_t at, std::uint32_t v);
void Put32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint32_t AlignUp(std::uint32_t v, std::uint32_t a);

// A small 32-bit DLL image with .text and .data and, when `resources` is not
// empty, a third section .rsrc at RVA 0x3000 holding exactly those bytes as
// its resource tree.
Bytes PeWithResources(const Bytes& resources);

// The image above whose COFF header claims `count` sections; the section
// table has room for them and one more (all but the first two empty), up
// to 100.
Bytes PeWithSectionCount(unsigned count);

// A resource tree of a few hundred KB whose directories overlap so that it
// reads as about `per_directory` x 32,773 resources: a directory of 32,773
// name entries, each leading to its own language directory of
// `per_directory` (24 to 48) entries, all of them inside one another.
Bytes OverlappingResourceTree(unsigned per_directory);

// `elf` (a well-formed ELF file) with the name offset of its last section
// set to the section name table's size, just past its end: where the name of
// a newly added section would go in a grown copy of the table.
Bytes ElfNameAtTableEnd(const Bytes& elf);

// Every crafted case above, named, for the fuzzer's seed corpus. `elf` is a
// real library to derive the ELF cases from.
std::vector<std::pair<std::string, Bytes>> AllCases(const Bytes& elf);

}  // namespace kxcraft

#endif
