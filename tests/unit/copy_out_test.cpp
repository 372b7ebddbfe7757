// The rules every entry point hands text out by, and the store lookup.
#include <gtest/gtest.h>

#include "common/copy_out.h"
#include "profile/profile_query.h"
#include "store_entries.h"

namespace {

constexpr char16_t kSentinel = 0xAAAA;

struct Outcome {
    std::int32_t result;
    std::u16string written;  // the buffer up to the first unit not touched
};

Outcome Copy(std::u16string_view text, bool null_dest, std::int32_t capacity) {
    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), kSentinel);
    const std::int32_t r = kx::CopyOut(text, null_dest ? nullptr : buffer, capacity);
    std::u16string written;
    for (char16_t unit : buffer) {
        if (unit == kSentinel) break;
        written += unit;
    }
    return {r, written};
}

TEST(CopyOutTest, WritesOnlyWhatFitsWholeWithItsTerminator) {
    const std::u16string hello = u"hello";
    const std::u16string nul_inside{u'v', u'\0', u'x'};
    struct Case {
        const char* name;
        std::u16string text;
        bool null_dest;
        std::int32_t capacity;
        std::int32_t result;
        std::u16string written;
    } cases[] = {
        {"fits", hello, false, 16, 10, std::u16string(u"hello") + u'\0'},
        {"exact fit", hello, false, 6, 10, std::u16string(u"hello") + u'\0'},
        {"one unit short: not cut", hello, false, 5, 10, u""},
        {"capacity 1", hello, false, 1, 10, u""},
        {"capacity 0", hello, false, 0, 10, u""},
        {"negative capacity", hello, false, -4, 10, u""},
        {"null destination", hello, true, 16, 10, u""},
        {"copied up to U+0000, counted whole", nul_inside, false, 16, 6,
         std::u16string{u'v', u'\0'}},
        {"U+0000 part fits though the whole would not", nul_inside, false, 2, 6,
         std::u16string{u'v', u'\0'}},
        {"empty text", u"", false, 16, 0, std::u16string(1, u'\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = Copy(c.text, c.null_dest, c.capacity);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.written, c.written);
    }
}

TEST(CopyOutTest, NarrowTextFitsWholeOrNotAtAll) {
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_FALSE(kx::CopyOut(std::string_view("hello"), buffer, 5));
    EXPECT_EQ(buffer[0], '#');
    EXPECT_FALSE(kx::CopyOut(std::string_view("hello"), buffer, 0));
    EXPECT_FALSE(kx::CopyOut(std::string_view("hello"), nullptr, 8));
    EXPECT_TRUE(kx::CopyOut(std::string_view("hello"), buffer, 6));
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(buffer[6], '#');
}

TEST(StoreLookupTest, ExactCaseSensitiveMatchByCodeUnit) {
    const kx::ProfileStore store = kxtest::StoreOf({{u"a", u"1"},     {u"ab", u"2"}, {u"", u"empty"},
                                                    {u"\u00E9", u"3"}, {u"\uFFFF", u"4"}});
    struct Case {
        std::u16string key;
        std::int32_t result;
    } cases[] = {{u"a", 2},  {u"ab", 2},      {u"A", 0},      {u"abc", 0},
                 {u"", 10},  {u"\u00E9", 2},  {u"\u00C9", 0}, {u"e\u0301", 0},
                 {u"\uFFFF", 2}};
    for (const Case& c : cases) {
        char16_t dest[16] = {u'x', 0};
        EXPECT_EQ(kx::AnswerFromStore(store, c.key.c_str(), dest, 16), c.result);
        if (c.result > 0) {
            std::u16string_view value;
            ASSERT_TRUE(kx::FindValue(store, c.key, value));
            EXPECT_EQ(std::u16string(dest), value);
        }
    }
}

}  // namespace
