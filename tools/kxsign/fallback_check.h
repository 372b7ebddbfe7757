// Explaining what a library without a table makes of a fallback file.
#ifndef KXSIGN_FALLBACK_CHECK_H
#define KXSIGN_FALLBACK_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include "parallel.h"
#include "platform/platform.h"
#include "platform/posix_ini.h"

namespace kxsign {

// True for bytes that read as an INI file rather than a profile table: a
// byte-order mark, or "[" as the first character of narrow text.
bool LooksLikeFallbackFile(const std::vector<unsigned char>& bytes);

// One entry of the section "kxprofile_r" of a fallback file, with what the
// library reads when a host asks for its key.
struct FallbackEntry {
    std::size_t line = 0;
    std::u16string key;  // as the INI reader matches it
    bool has_value = false;
    // The entry a query for `key` finds (the first whose key is `key`
    // trimmed, in any ASCII case), or npos when none does.
    std::size_t found = static_cast<std::size_t>(-1);
    // What the library's read leaves in its buffer when a query finds this
    // entry; kept for the entries that a query finds alone (found is the
    // entry itself), empty for the others.
    kx::platform::posix::IniRead read;
};

// What the library's read of the key of entries[i] leaves in its buffer:
// the read of the entry its query finds, or of the empty default.
const kx::platform::posix::IniRead& ReadOfKey(const std::vector<FallbackEntry>& entries,
                                              std::size_t i);

// The entries of the section "kxprofile_r" of the fallback file at `path`,
// in file order, and what a query for each key reads, from one reading of
// the file by the INI reader the library uses; a file without a byte-order
// mark is decoded in `page`, or the calling thread's code page when null.
// Empty when the file cannot be read or has no such section.
std::vector<FallbackEntry> ReadFallbackEntries(
    const std::string& path, const kx::platform::AnsiCodePage* page,
    std::size_t chunk_bytes = kx::platform::posix::kIniChunkBytes);

// One line of report per entry of the section "kxprofile_r" of the fallback
// file at `path`, saying what a library built with `public_key` hands out
// for its key, read as the library reads it, after a first line that says
// how the file was decoded. A file without a byte-order mark is decoded in
// the code page Windows numbers `code_page` or, for 0, in the calling
// thread's, as a host there would; a line that the file's code page alone
// keeps from verifying is said to be so. Returns true when every entry is
// served. Signatures are verified on the threads `how` names, with its
// progress counting them; the report is the same for any number of threads.
// `code_page` must be one that AnsiCodePageNumbered knows.
bool CheckFallbackFile(const std::string& path, const std::vector<unsigned char>& public_key,
                       std::vector<std::string>& report, const ThreadOptions& how = {},
                       unsigned code_page = 0);

}  // namespace kxsign

#endif
