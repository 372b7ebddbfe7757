// Explaining what a library without a table makes of a fallback file.
#ifndef KXSIGN_FALLBACK_CHECK_H
#define KXSIGN_FALLBACK_CHECK_H

#include <string>
#include <vector>

#include "parallel.h"

namespace kxsign {

// True for bytes that read as an INI file rather than a profile table: a
// byte-order mark, or "[" as the first character of narrow text.
bool LooksLikeFallbackFile(const std::vector<unsigned char>& bytes);

// One line of report per entry of the section "kxprofile_r" of the fallback
// file at `path`, saying what a library built with `public_key` hands out
// for its key, read by the same INI reader the library uses. Returns true
// when every entry is served. Keys are read and verified on the threads
// `how` names, with its progress counting them; the report is the same for
// any number of threads.
bool CheckFallbackFile(const std::string& path, const std::vector<unsigned char>& public_key,
                       std::vector<std::string>& report, const ThreadOptions& how = {});

}  // namespace kxsign

#endif
