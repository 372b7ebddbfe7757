// Conversions between UTF-16 and the host process's ANSI code page.
#ifndef KXPROFILE_COMMON_CODEPAGE_H
#define KXPROFILE_COMMON_CODEPAGE_H

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kx {

// The whole of `text` (NUL-terminated, in the ANSI code page) as UTF-16.
// Empty for a null or empty text, and when the conversion fails: a text
// that converts is never empty, so empty stands for "no string".
std::u16string ToWide(const char* text);

// `text` up to its first U+0000 in the ANSI code page, in a buffer of the
// size the conversion needs. Empty for an empty text or a failed
// conversion, which callers treat alike.
std::string ToAnsi(std::u16string_view text);

// The same text as ToWide gives, terminated, in `local` (`size` units)
// when it fits there, else in `heap`; null where ToWide gives an empty
// text. `page` is the calling thread's code page (CurrentAnsiCodePage).
// Spares the many short names an allocation.
const char16_t* ToWide(platform::AnsiCodePage page, const char* text, char16_t* local,
                       std::size_t size, std::u16string& heap);

// The same text as ToAnsi gives, in `local` (`size` bytes) when it fits
// there, else in `heap`: a view of whichever holds it. Spares the many
// short texts an allocation.
std::string_view ToAnsi(platform::AnsiCodePage page, std::u16string_view text, char* local,
                        std::size_t size, std::string& heap);

}  // namespace kx

#endif
