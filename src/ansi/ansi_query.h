// The narrow forms of both queries: the first argument converted from the
// ANSI code page, the wide form called, its text converted back.
#ifndef KXPROFILE_ANSI_ANSI_QUERY_H
#define KXPROFILE_ANSI_ANSI_QUERY_H

#include <cstdint>

namespace kx {

using WideQuery = std::int32_t (*)(const char16_t*, char16_t*, std::int32_t);

// Runs `wide` for the narrow `arg` and copies its text, in the ANSI code
// page, into `dest` (`capacity` bytes). Returns the wide form's result
// unchanged. `dest` is written only when the wide form hands a text out:
// then it gets the whole text, or is emptied when that does not fit.
std::int32_t QueryNarrow(WideQuery wide, const char* arg, char* dest, std::int32_t capacity);

}  // namespace kx

#endif
