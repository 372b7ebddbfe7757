// The narrow forms of both queries: the first argument converted from the
// ANSI code page, the wide query made, its text converted back.
#ifndef KXPROFILE_ANSI_ANSI_QUERY_H
#define KXPROFILE_ANSI_ANSI_QUERY_H

#include <cstdint>
#include <string_view>

namespace kx {

using WideQuery = std::int32_t (*)(const char16_t*, char16_t*, std::int32_t);

// The same query, for a name given with its length, handing out its text in
// place, where it can: the text in `text`, which outlives the call, and the
// wide form's result in `result`; false where it cannot, and then the wide
// form answers.
using InPlaceQuery = bool (*)(std::u16string_view, std::u16string_view&, std::int32_t&);

// Runs `in_place` (when not null) or else `wide` for the narrow `arg`, and
// copies its text, in the ANSI code page, into `dest` (`capacity` bytes).
// Returns the wide form's result unchanged. `dest` is written only when the wide form hands a text out:
// then it gets the whole text, or is emptied when that does not fit.
std::int32_t QueryNarrow(WideQuery wide, InPlaceQuery in_place, const char* arg, char* dest,
                         std::int32_t capacity);

}  // namespace kx

#endif
