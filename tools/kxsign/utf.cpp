#include "utf.h"

#include <cstdio>

#include "common/utf.h"

namespace kxsign {

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        char32_t c = 0;
        const std::size_t n = kx::utf::DecodeUtf8(in, i, c);
        if (n == 0) return false;
        kx::utf::AppendUtf16(c, out);
        i += n;
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        char32_t c = 0;
        bool lone = false;
        i += kx::utf::DecodeUtf16(in, i, c, lone);
        kx::utf::AppendUtf8(lone ? 0xFFFD : c, out);
    }
    return out;
}

std::string Printable(std::u16string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        char32_t c = 0;
        bool lone = false;
        i += kx::utf::DecodeUtf16(in, i, c, lone);
        if (lone || c < 0x20 || c == 0x7F || c == 0xFEFF || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, c == '\\' ? "\\\\" : "\\u%04X",
                          static_cast<unsigned>(c));
            out += escaped;
        } else {
            kx::utf::AppendUtf8(c, out);
        }
    }
    return out;
}

std::string HexUnits(std::u16string_view text, char separator) {
    std::string out;
    for (char16_t unit : text) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%04X", unsigned(unit));
        if (!out.empty()) out += separator;
        out += buffer;
    }
    return out;
}

std::string HexBytes(std::string_view bytes, char separator) {
    std::string out;
    for (char b : bytes) {
        char buffer[4];
        // Where char is signed, FF would widen to FFFFFFFF without the step through unsigned char.
        std::snprintf(buffer, sizeof buffer, "%02X", unsigned(static_cast<unsigned char>(b)));
        if (!out.empty()) out += separator;
        out += buffer;
    }
    return out;
}

// Shifting the units apart gives the same order on any machine: D83D is appended as 3D D8. What
// `out` already holds is kept.
void AppendUtf16le(std::u16string_view text, std::vector<unsigned char>& out) {
    for (char16_t unit : text) {
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    }
}

}  // namespace kxsign
