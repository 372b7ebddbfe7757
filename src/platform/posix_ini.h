// The Windows profile reader (GetPrivateProfileStringW) redone for Linux, so
// that one data file gives the same answers on both systems.
#ifndef KXPROFILE_PLATFORM_POSIX_INI_H
#define KXPROFILE_PLATFORM_POSIX_INI_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_ini_stream.h"

namespace kx::platform::posix {

// What the Windows reader leaves in the caller's buffer. Not always "text and
// one terminator": a quoted value loses its closing quote to a second
// terminator, so a caller must copy `written` as it is.
struct IniRead {
    // Every unit stored into the buffer, from its start, terminators
    // included; never more than the buffer's size, empty when that is 0.
    std::u16string written;
    // What the Windows reader returns: the length of the text before the
    // first terminator.
    std::size_t count = 0;
};

// What GetPrivateProfileStringW would leave in a buffer of `size` code units
// (terminator included) for `key` in `section` of the INI file at `path`, or
// for `fallback` when the file, section or key is missing. The file is read
// afresh on every call. A file without a byte order mark is decoded through
// the calling thread's ANSI code page (AnsiToWide), or `page` when given.
// The file is read as a stream, `chunk_bytes` at a time, up to `max_bytes`
// (see ReadIniText): what a query holds does not grow with the file or its
// lines.
IniRead ReadIniValue(const std::string& path, std::u16string_view section,
                     std::u16string_view key, std::u16string_view fallback,
                     std::size_t size, std::size_t chunk_bytes = kIniChunkBytes,
                     std::uint64_t max_bytes = kMaxIniFileBytes,
                     const AnsiCodePage* page = nullptr);

// One entry of a section as the reader sees it, for tools that explain
// what the reader will answer.
struct IniEntry {
    std::size_t line = 0;  // from 1; CR, LF and CRLF each end a line
    std::u16string key;    // trimmed and cut at U+0000, as matched
    bool has_value = false;
    // Listed with a `value_size`: what ReadIniValue with a buffer of that
    // size and an empty default leaves when its key finds this entry (for
    // an entry without "=", the default's).
    IniRead value;
};

// The entries of the first section named `section` in the INI file at
// `path`, in file order, from one reading of the file, decoded as
// ReadIniValue decodes it; empty when the file or the section is missing.
// The key a query names is trimmed, so a query for an entry's key finds the
// first entry whose key is that key trimmed, ignoring ASCII case.
std::vector<IniEntry> ListIniSection(const std::string& path, std::u16string_view section,
                                     std::size_t chunk_bytes = kIniChunkBytes,
                                     std::size_t value_size = 0,
                                     const AnsiCodePage* page = nullptr);

}  // namespace kx::platform::posix

#endif
