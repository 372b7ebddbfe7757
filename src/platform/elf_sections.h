// Reading one section of an ELF file by name.
#ifndef KXPROFILE_PLATFORM_ELF_SECTIONS_H
#define KXPROFILE_PLATFORM_ELF_SECTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kx::platform {

// Finds the section called `name` in the ELF file open as `fd`: where its
// bytes lie in the file and how many there are. False when the file is not
// a well-formed ELF file, has no such section, or the section's bytes lie
// outside the file.
bool FindElfSection(int fd, const std::string& name, std::uint64_t& offset,
                    std::uint64_t& size);

// Reads `size` bytes at `offset` of the file open as `fd` into `out`.
bool ReadElfSectionAt(int fd, std::uint64_t offset, std::uint64_t size,
                      std::vector<unsigned char>& out);

// FindElfSection, then its bytes into `out`.
bool ReadElfSection(int fd, const std::string& name, std::vector<unsigned char>& out);

}  // namespace kx::platform

#endif
