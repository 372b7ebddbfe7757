/*
 * Converts text between UTF-8 and UTF-16 and renders it for reports. The two directions treat bad
 * input differently: decoding UTF-8 stops and fails, while reading UTF-16 goes on and substitutes
 * or escapes a lone surrogate. Utf16ToUtf8 and Printable share one loop shape, in which
 * NextCodePoint takes a code point and moves the index and AppendUtf8 writes it out. The hex and
 * UTF-16LE functions work on single units or bytes and do no decoding.
 */
#include "utf.h"

#include <cstdio>

namespace kxsign {
namespace {

// Expects a code point that is not a surrogate, as nothing here checks; both callers replace or
// escape those first. U+00E9 becomes C3 A9.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at `i`, or returns false for lone surrogates.
bool NextCodePoint(std::u16string_view in, std::size_t& i, char32_t& c) {
    // The index moves on even when decoding fails, so callers' loops always end. A lone surrogate
    // uses up one unit, and the unit after it is decoded on its own.
    const char16_t u = in[i++];
    if (u < 0xD800 || u >= 0xE000) {
        c = u;
        return true;
    }
    if (u < 0xDC00 && i < in.size() && in[i] >= 0xDC00 && in[i] < 0xE000) {
        c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i++] - 0xDC00u);
        return true;
    }
    c = u;
    return false;
}

}  // namespace

// The lead byte fixes how many continuation bytes follow. C0 and C1 could only start overlong
// forms, and F5 upward would pass U+10FFFF, so both are refused at once. On failure `out` keeps
// what was converted before the bad sequence.
bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        int extra = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b < 0xE0) {
            extra = 1, c = b & 0x1Fu;
        } else if (b >= 0xE0 && b < 0xF0) {
            extra = 2, c = b & 0x0Fu;
        } else if (b >= 0xF0 && b < 0xF5) {
            extra = 3, c = b & 0x07u;
        } else {
            return false;
        }
        // The whole sequence must be present before its bytes are read: a lead E2 with one byte
        // after it leaves 2, not more than `extra` = 2, and fails.
        if (in.size() - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3Fu);
        }
        // The smallest value each length may carry, indexed by `extra`. E0 80 80 decodes to 0,
        // below 0x800, and is refused as overlong.
        const char32_t min[] = {0, 0x80, 0x800, 0x10000};
        if (c < min[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
        i += static_cast<std::size_t>(extra) + 1;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // U+10437 less 0x10000 is 0x437: the upper bits give D801, the low ten DC37.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        char32_t c = 0;
        if (!NextCodePoint(in, i, c)) c = 0xFFFD;
        AppendUtf8(c, out);
    }
    return out;
}

std::string Printable(std::u16string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        char32_t c = 0;
        const bool whole = NextCodePoint(in, i, c);
        if (!whole || c < 0x20 || c == 0x7F || c == 0xFEFF || c == '\\') {
            // Values escaped here fit in four hex digits, so the longest result is six characters
            // and the terminating null.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, c == '\\' ? "\\\\" : "\\u%04X",
                          static_cast<unsigned>(c));
            out += escaped;
        } else {
            AppendUtf8(c, out);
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
