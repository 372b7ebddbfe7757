// The Windows code pages that the Linux conversions reproduce, as tables
// generated from what Windows' own conversions answered (see
// scripts/codepage_tables.py).
#ifndef KXPROFILE_PLATFORM_POSIX_CODEPAGE_TABLES_H
#define KXPROFILE_PLATFORM_POSIX_CODEPAGE_TABLES_H

#include <cstddef>
#include <cstdint>

namespace kx::platform::codepage {

enum class RunKind : std::uint8_t {
    kNone,  // no answer: the default character, or a pair read as two bytes
    kSame,  // every input of the run gives `to`
    kStep,  // the run's first input gives `to`, each next one the next value
};

// A run covers the inputs from `first` up to the next run's `first`; the
// first run of a table starts at 0.
struct Run {
    std::uint16_t first;
    std::uint16_t to;
    RunKind kind;
};

struct Page {
    const char16_t* bytes;  // [256]: each byte read alone (a lead byte at the end too)
    const bool* leads;      // [256]: lead bytes; null in a single-byte page
    const Run* pairs;       // lead << 8 | trail -> code unit
    std::size_t pair_count;
    const Run* units;  // code unit -> one byte (below 0x100) or two, high first
    std::size_t unit_count;
    bool ascii;  // 0x00-0x7F are ASCII both ways
};

extern const Page kPage1252;
extern const Page kPage1251;
extern const Page kPage932;
extern const Page kPage936;

}  // namespace kx::platform::codepage

#endif
