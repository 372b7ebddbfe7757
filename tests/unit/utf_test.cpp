// The one transcoder under the platform layer's paths and the tools' text:
// what strict UTF-8 takes and refuses, and UTF-16 with lone surrogates.
#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"

namespace {

TEST(UtfTest, StrictUtf8TakesTheShortestFormsOfScalarValuesOnly) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t length;  // 0: no sequence starts there
        char32_t c;
    } cases[] = {
        {"ASCII", "A", 1, U'A'},
        {"U+0000", std::string(1, '\0'), 1, 0},
        {"two bytes", "\xC3\xA9", 2, 0xE9},
        {"the lowest two-byte value", "\xC2\x80", 2, 0x80},
        {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"the highest scalar value", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"overlong two bytes", "\xC1\xBF", 0, 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
        {"a surrogate", "\xED\xA0\x80", 0, 0},
        {"a lone trail byte", "\x80", 0, 0},
        {"cut short by the end", "\xE2\x82", 0, 0},
        {"cut short by ASCII", "\xE2\x82" "A", 0, 0},
        {"a lead byte that none is", "\xF8\x88\x80\x80\x80", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char32_t got = 0xDEAD;
        EXPECT_EQ(kx::utf::DecodeUtf8(c.bytes, 0, got), c.length);
        if (c.length == 0) continue;
        EXPECT_EQ(got, c.c);
        std::string back;
        kx::utf::AppendUtf8(got, back);
        EXPECT_EQ(back, c.bytes.substr(0, c.length));
    }
}

TEST(UtfTest, Utf16PairsAndLoneSurrogates) {
    const std::u16string text = {u'a', 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00};
    const struct {
        std::size_t at, length;
        char32_t c;
        bool lone;
    } cases[] = {{0, 1, u'a', false}, {1, 2, 0x1F600, false}, {3, 1, 0xD800, true},
                 {4, 1, u'b', false}, {5, 1, 0xDC00, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        char32_t got = 0;
        bool lone = false;
        EXPECT_EQ(kx::utf::DecodeUtf16(text, c.at, got, lone), c.length);
        EXPECT_EQ(got, c.c);
        EXPECT_EQ(lone, c.lone);
    }
    std::u16string pair;
    kx::utf::AppendUtf16(0x1F600, pair);
    EXPECT_EQ(pair, std::u16string({0xD83D, 0xDE00}));
}

}  // namespace
