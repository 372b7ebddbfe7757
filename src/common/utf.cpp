/*
 * Decodes and encodes one code point at a time, keeping no state between calls. A caller walks a
 * text by adding a decoder's result to its index, and can hand the code point to either appender.
 * Both decoders read in[at] unchecked, so `at` must be below in.size().
 */
#include "common/utf.h"

namespace kx::utf {

std::size_t DecodeUtf8(std::string_view in, std::size_t at, char32_t& c) {
    const auto b = static_cast<unsigned char>(in[at]);
    std::size_t extra = 0;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b < 0xE0) {
        // 0xC0 and 0xC1 are left out, as they could only start overlong forms of ASCII.
        extra = 1, c = b & 0x1Fu;
    } else if (b >= 0xE0 && b < 0xF0) {
        extra = 2, c = b & 0x0Fu;
    } else if (b >= 0xF0 && b < 0xF5) {
        extra = 3, c = b & 0x07u;
    } else {
        return 0;
    }
    // Keeps the loop inside `in` when the text ends mid-sequence.
    if (in.size() - at <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto t = static_cast<unsigned char>(in[at + k]);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3Fu);
    }
    // Indexed by `extra`: E0 80 80 decodes to 0, below 0x800, and is refused, with `c` already
    // overwritten.
    const char32_t shortest[] = {0, 0x80, 0x800, 0x10000};
    if (c < shortest[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
    return extra + 1;
}

std::size_t DecodeUtf16(std::u16string_view in, std::size_t at, char32_t& c, bool& lone) {
    const char16_t u = in[at];
    lone = false;
    if (u < 0xD800 || u >= 0xE000) {
        c = u;
        return 1;
    }
    if (u < 0xDC00 && at + 1 < in.size() && in[at + 1] >= 0xDC00 && in[at + 1] < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[at + 1] - 0xDC00u);
        return 2;
    }
    c = u;
    lone = true;
    return 1;
}

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // A lone surrogate lands here: D800 becomes ED A0 80, which DecodeUtf8 refuses.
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

void AppendUtf16(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // For 0x1F600 the offset 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

}  // namespace kx::utf
