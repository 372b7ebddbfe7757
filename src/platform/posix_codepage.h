// ANSI text that arrives a piece at a time, converted as it would be whole.
#ifndef KXPROFILE_PLATFORM_POSIX_CODEPAGE_H
#define KXPROFILE_PLATFORM_POSIX_CODEPAGE_H

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kx::platform::posix {

// What AnsiToWidePrefix returns when the text cannot be converted at all.
constexpr std::size_t kNotConverted = static_cast<std::size_t>(-1);

// Converts the start of `text` (`length` bytes in the calling thread's ANSI
// code page) to UTF-16, appending to `out`, exactly as AnsiToWide converts
// those bytes within any longer text that begins with them, and returns how
// many bytes it took: all but the last few (fewer than the longest
// character has) where they may begin a character that the bytes after them
// decide. With `final` the text ends there, and all of it converts as
// AnsiToWide converts it. Each byte is looked at a bounded number of times,
// whatever the bytes are. kNotConverted when the conversion cannot be done.
std::size_t AnsiToWidePrefix(const char* text, std::size_t length, bool final,
                             std::u16string& out);
// The same in the code page `page`.
std::size_t AnsiToWidePrefix(AnsiCodePage page, const char* text, std::size_t length,
                             bool final, std::u16string& out);

}  // namespace kx::platform::posix

#endif
