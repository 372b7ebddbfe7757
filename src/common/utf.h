// UTF-8 and UTF-16 a code point at a time: the one transcoder under the
// Linux platform layer's paths and the tools' text. Each user decides what
// becomes of bytes that do not decode; this only says where they are.
// Depends on nothing, so that the platform layer may use it.
#ifndef KXPROFILE_COMMON_UTF_H
#define KXPROFILE_COMMON_UTF_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kx::utf {

// The code point that starts at in[at] in strict UTF-8 (shortest form, no
// surrogate, at most U+10FFFF) into `c`, and how many bytes it takes; 0
// when the bytes there are no such sequence.
std::size_t DecodeUtf8(std::string_view in, std::size_t at, char32_t& c);

// The code point that starts at in[at] in UTF-16 into `c`, and how many
// units it takes (1 or 2); a lone surrogate is taken as itself, and `lone`
// says so.
std::size_t DecodeUtf16(std::u16string_view in, std::size_t at, char32_t& c, bool& lone);

// Appends `c` (a scalar value, or a lone surrogate for UTF-8's own
// encoding of it) in UTF-8, or in UTF-16.
void AppendUtf8(char32_t c, std::string& out);
void AppendUtf16(char32_t c, std::u16string& out);

}  // namespace kx::utf

#endif
