// UTF-8 and UTF-16 for the tools' own text, which is always UTF-8.
#ifndef KXSIGN_UTF_H
#define KXSIGN_UTF_H

#include <string>
#include <string_view>
#include <vector>

namespace kxsign {

// Strict UTF-8 to UTF-16: false for malformed, overlong or surrogate input.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view in);

// UTF-16 for people: UTF-8, with control characters, U+FEFF and lone
// surrogates shown as \uXXXX so that nothing invisible hides in a report.
std::string Printable(std::u16string_view in);

// Code units as hex, four digits each, between `separator`s.
std::string HexUnits(std::u16string_view text, char separator);

// Bytes as hex, two digits each, between `separator`s.
std::string HexBytes(std::string_view bytes, char separator);

// Appends the code units as UTF-16LE bytes, low byte first.
void AppendUtf16le(std::u16string_view text, std::vector<unsigned char>& out);

}  // namespace kxsign

#endif
