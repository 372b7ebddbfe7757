// The profile table grammar and loader, with signatures from the test key
// (the unit tests are built with its public half as the built-in key).
#include <gtest/gtest.h>

#include <string>

#include "profile/signature.h"
#include "profile/table_loader.h"
#include "profile/tokens.h"
#include "test_support.h"

namespace {

using kx::ProfileStore;

std::u16string Sig(std::u16string_view value) {
    const std::string hex = kxtest::Sign(value);
    return {hex.begin(), hex.end()};
}

std::u16string Expand(std::u16string_view line) { return kxtest::ExpandSignatures(line); }

ProfileStore Load(std::u16string_view text) {
    const std::vector<unsigned char> bytes = kxtest::Utf16le(text);
    ProfileStore store;
    kx::ParseProfileTable(bytes.data(), bytes.size(), store);
    return store;
}

class TableLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kx::RegisterCrypto(); }
};

TEST(TokensTest, SplitDropsEmptyTokensAndTrimKeepsInnerWhitespace) {
    using V = std::vector<std::u16string_view>;
    EXPECT_EQ(kx::SplitTokens(u"=k==v=", u"="), (V{u"k", u"v"}));
    EXPECT_EQ(kx::SplitTokens(u"", u"="), V{});
    EXPECT_EQ(kx::SplitTokens(u"===", u"="), V{});
    EXPECT_EQ(kx::SplitTokens(u" = ", u"="), (V{u" ", u" "}));
    EXPECT_EQ(kx::SplitTokens(u"abc", u","), V{u"abc"});
    EXPECT_EQ(kx::TrimSet(u" \t\r\na b\r\n\t "), u"a b");
    EXPECT_EQ(kx::TrimSet(u" \t\r\n"), u"");
    // Only the four whitespace units count: vertical tab and NBSP stay.
    EXPECT_EQ(kx::TrimSet(u"\v x\u00A0"), u"\v x\u00A0");
}

TEST_F(TableLoaderTest, LineGrammar) {
    struct Case {
        std::u16string line;
        bool stored;
        std::u16string key;
        std::u16string value;
    } cases[] = {
        {u"k = v , $v", true, u"k", u"v"},
        {u"k=v,$v\r", true, u"k", u"v"},
        {u"\t k=v,$v \t", true, u"k", u"v"},
        {u"a b = hello world , ${hello world}", true, u"a b", u"hello world"},
        {u"a,b = v , $v", true, u"a,b", u"v"},
        {u"k=v,$v,", true, u"k", u"v"},
        {u"k=,v,$v", true, u"k", u"v"},
        {u"k=v,,$v", true, u"k", u"v"},
        {u"=k=v,$v", true, u"k", u"v"},
        {u"k==v,$v", true, u"k", u"v"},
        {u"k=v,$v=", true, u"k", u"v"},
        {u"= =v,$v", true, u"", u"v"},
        {u"k=v=w,$v", false, u"k", u""},
        {u"k=v,$v,X", false, u"k", u""},
        {u"k=v, ,$v", false, u"k", u""},
        {u"k=v", false, u"k", u""},
        {u"k=,$v", false, u"k", u""},
        {u"k=v,", false, u"k", u""},
        {u"k v,$v", false, u"k v", u""},
        {u"k=v,$w", false, u"k", u""},       // a signature of another value
        {u"k=v,$v ", true, u"k", u"v"},
        {u"k=v ,$v", true, u"k", u"v"},      // the value is trimmed before it is checked
        {u"k=v,${v}\u00A0", false, u"k", u""},  // NBSP is not whitespace here
        // Signatures are the table's own code units: no look-alike digits.
        {u"k=v,$^v", false, u"k", u""},
        {u"k=v,$%v", false, u"k", u""},
        {u"k=v,$v\uFF10", false, u"k", u""},
    };
    for (const Case& c : cases) {
        const std::u16string line = Expand(c.line);
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
        const ProfileStore store = Load(line + u"\r\n");
        if (c.stored) {
            ASSERT_EQ(store.size(), 1u);
            EXPECT_EQ(store.begin()->first, c.key);
            EXPECT_EQ(store.begin()->second, c.value);
        } else {
            EXPECT_TRUE(store.empty());
        }
    }
}

TEST_F(TableLoaderTest, FirstVerifiedLineForAKeyWins) {
    const ProfileStore store =
        Load(Expand(u"k=bad,$other\nk=first,$first\nk=second,$second\nj=x,$x\n"));
    EXPECT_EQ(store, (ProfileStore{{u"j", u"x"}, {u"k", u"first"}}));
}

TEST_F(TableLoaderTest, TableLevelEdges) {
    const std::u16string two = Expand(u"a=1,$1\r\nb=2,$2");
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        ProfileStore expected;
    } cases[] = {
        {"CRLF and LF ends, blank lines", kxtest::Utf16le(Expand(u"\r\n  \r\na=1,$1\r\n\n\nb=2,$2\n")),
         {{u"a", u"1"}, {u"b", u"2"}}},
        {"leading U+FEFF joins the first key", kxtest::Utf16le(u"\uFEFF" + two),
         {{u"\uFEFFa", u"1"}, {u"b", u"2"}}},
        {"U+0000 right after the last signature", kxtest::Utf16le(two + u'\0'),
         {{u"a", u"1"}, {u"b", u"2"}}},
        {"CR-only line ends make one line", kxtest::Utf16le(Expand(u"a=1,$1\rb=2,$2\r")), {}},
        {"empty table", {}, {}},
        {"only whitespace", kxtest::Utf16le(u" \r\n\t\n"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileStore store;
        EXPECT_EQ(kx::ParseProfileTable(c.bytes.data(), c.bytes.size(), store), c.expected.size());
        EXPECT_EQ(store, c.expected);
    }
}

TEST_F(TableLoaderTest, OddFinalByteIsIgnored) {
    std::vector<unsigned char> bytes = kxtest::Utf16le(Expand(u"a=1,$1"));
    bytes.push_back('\n');
    ProfileStore store;
    EXPECT_EQ(kx::ParseProfileTable(bytes.data(), bytes.size(), store), 1u);
    EXPECT_EQ(store.at(u"a"), u"1");
}

TEST_F(TableLoaderTest, ValueWithInnerNulIsStoredWholeButSignedUpToTheNul) {
    // Signed for "v"; the stored value keeps what follows the U+0000.
    const std::u16string line = u"k=v" + std::u16string(1, u'\0') + u"x," + Sig(u"v");
    const ProfileStore store = Load(line);
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store.at(u"k"), (std::u16string{u'v', u'\0', u'x'}));
}

TEST_F(TableLoaderTest, SignatureWithInnerNulIsCheckedUpToTheNul) {
    const std::u16string line = u"k=v," + Sig(u"v") + std::u16string(1, u'\0') + u"junk";
    EXPECT_EQ(Load(line).size(), 1u);
    EXPECT_TRUE(Load(u"k=v," + std::u16string(1, u'\0') + Sig(u"v")).empty());
}

}  // namespace
