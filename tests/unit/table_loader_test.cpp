// The profile table grammar and loader, with signatures from the test key
// (the unit tests are built with its public half as the built-in key).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "profile/table_loader.h"
#include "profile/tokens.h"
#include "signature/signature.h"
#include "store_entries.h"
#include "test_support.h"

namespace {

using kxtest::StoreEntries;

std::u16string Sig(std::u16string_view value) {
    const std::string hex = kxtest::Sign(value);
    return {hex.begin(), hex.end()};
}

std::u16string Expand(std::u16string_view line) { return kxtest::ExpandSignatures(line); }

// The entries a table gives, in the store's order.
StoreEntries Load(std::u16string_view text) {
    const std::vector<unsigned char> bytes = kxtest::Utf16le(text);
    kx::ProfileStore store;
    const std::size_t count = kx::ParseProfileTable(bytes.data(), bytes.size(), store);
    EXPECT_EQ(count, kx::EntryCount(store));
    return kxtest::EntriesOf(store);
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
        {u"k=, ,$v", false, u"k", u""},      // a value of whitespace alone
        {u"k=,\t,$v", false, u"k", u""},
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
        const StoreEntries store = Load(line + u"\r\n");
        if (c.stored) {
            EXPECT_EQ(store, (StoreEntries{{c.key, c.value}}));
        } else {
            EXPECT_TRUE(store.empty());
        }
    }
}

TEST_F(TableLoaderTest, FirstVerifiedLineForAKeyWins) {
    const StoreEntries store =
        Load(Expand(u"k=bad,$other\nk=first,$first\nk=second,$second\nj=x,$x\n"));
    EXPECT_EQ(store, (StoreEntries{{u"j", u"x"}, {u"k", u"first"}}));
}

TEST_F(TableLoaderTest, TableLevelEdges) {
    const std::u16string two = Expand(u"a=1,$1\r\nb=2,$2");
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        StoreEntries expected;  // in the store's order
    } cases[] = {
        {"CRLF and LF ends, blank lines", kxtest::Utf16le(Expand(u"\r\n  \r\na=1,$1\r\n\n\nb=2,$2\n")),
         {{u"a", u"1"}, {u"b", u"2"}}},
        {"leading U+FEFF joins the first key", kxtest::Utf16le(u"\uFEFF" + two),
         {{u"b", u"2"}, {u"\uFEFFa", u"1"}}},
        {"U+0000 right after the last signature", kxtest::Utf16le(two + u'\0'),
         {{u"a", u"1"}, {u"b", u"2"}}},
        {"CR-only line ends make one line", kxtest::Utf16le(Expand(u"a=1,$1\rb=2,$2\r")), {}},
        {"empty table", {}, {}},
        {"only whitespace", kxtest::Utf16le(u" \r\n\t\n"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::ProfileStore store;
        EXPECT_EQ(kx::ParseProfileTable(c.bytes.data(), c.bytes.size(), store), c.expected.size());
        EXPECT_EQ(kxtest::EntriesOf(store), c.expected);
    }
}

TEST_F(TableLoaderTest, OddFinalByteIsIgnored) {
    std::vector<unsigned char> bytes = kxtest::Utf16le(Expand(u"a=1,$1"));
    bytes.push_back('\n');
    kx::ProfileStore store;
    EXPECT_EQ(kx::ParseProfileTable(bytes.data(), bytes.size(), store), 1u);
    EXPECT_EQ(kxtest::EntriesOf(store), (StoreEntries{{u"a", u"1"}}));
}

TEST_F(TableLoaderTest, ValueWithInnerNulIsStoredWholeButSignedUpToTheNul) {
    // Signed for "v"; the stored value keeps what follows the U+0000.
    const std::u16string line = u"k=v" + std::u16string(1, u'\0') + u"x," + Sig(u"v");
    EXPECT_EQ(Load(line), (StoreEntries{{u"k", std::u16string{u'v', u'\0', u'x'}}}));
}

TEST_F(TableLoaderTest, SignatureWithInnerNulIsCheckedUpToTheNul) {
    const std::u16string line = u"k=v," + Sig(u"v") + std::u16string(1, u'\0') + u"junk";
    EXPECT_EQ(Load(line).size(), 1u);
    EXPECT_TRUE(Load(u"k=v," + std::u16string(1, u'\0') + Sig(u"v")).empty());
}

// However long the text after the U+0000, and however the text before it
// fails, only what precedes the first U+0000 is the signature.
TEST_F(TableLoaderTest, SignatureEndsAtItsFirstNulWhateverFollows) {
    const std::u16string nul(1, u'\0');
    const std::u16string good = Sig(u"v");
    std::u16string other_case = good;
    std::transform(other_case.begin(), other_case.end(), other_case.begin(), [](char16_t c) {
        return c >= u'A' && c <= u'F' ? char16_t(c + 0x20) : c >= u'a' && c <= u'f' ? char16_t(c - 0x20) : c;
    });
    ASSERT_NE(other_case, good);
    struct Case {
        const char* name;
        std::u16string signature;
        bool stored;
    } cases[] = {
        {"a U+0000 at the end", good + nul, true},
        {"more digits than any key after it", good + nul + std::u16string(2000, u'f'), true},
        {"a second U+0000 after it", good + nul + u"ab" + nul + u"cd", true},
        {"a wide unit after it", good + nul + u"\u0130", true},
        {"its digits in the other case", other_case + nul, true},
        {"longer than any key, no U+0000", good + std::u16string(1000, u'0'), false},
        {"longer than any key before the U+0000", good + std::u16string(1000, u'0') + nul, false},
        {"one digit short before it", good.substr(1) + nul + good.substr(0, 1), false},
        {"another value's signature before it", Sig(u"w") + nul, false},
        {"a wide unit before it", u"\u0130" + good.substr(1) + nul, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreEntries expected =
            c.stored ? StoreEntries{{u"k", u"v"}} : StoreEntries{};
        EXPECT_EQ(Load(u"k=v," + c.signature), expected);
    }
}

}  // namespace

namespace {

// What a whole table gives: the store's entries in its order, whatever the
// order, duplicates and failures of the lines.
TEST_F(TableLoaderTest, WholeTablesGiveTheirFirstVerifiedEntriesInCodeUnitOrder) {
    struct Case {
        const char* name;
        std::u16string table;
        StoreEntries expected;
    } cases[] = {
        {"lines out of order, a key before its extensions", u"b=2,$2\nab=3,$3\na=1,$1\nabc=4,$4\n",
         {{u"a", u"1"}, {u"ab", u"3"}, {u"abc", u"4"}, {u"b", u"2"}}},
        {"unsigned code units, not code points",
         u"\\uE000=1,$1\n\\uD800\\uDC00=2,$2\nz=3,$3\n\\u00E9=4,$4\n",
         {{u"z", u"3"}, {u"\u00E9", u"4"}, {u"\xD800\xDC00", u"2"}, {u"\uE000", u"1"}}},
        {"keys sharing a long start, told apart by a unit's high byte",
         u"section.key.\\u0100=1,$1\nsection.key.\\u00FF=2,$2\nsection.key=3,$3\n"
         u"section.kez=4,$4\n",
         {{u"section.key", u"3"}, {u"section.key.\u00FF", u"2"}, {u"section.key.\u0100", u"1"},
          {u"section.kez", u"4"}}},
        {"upper and lower case are different keys", u"k=1,$1\nK=2,$2\n",
         {{u"K", u"2"}, {u"k", u"1"}}},
        {"first verified line wins across other keys",
         u"k=bad,$!bad\nj=1,$1\nk=first,$first\nj=2,$2\nk=second,$second\n",
         {{u"j", u"1"}, {u"k", u"first"}}},
        {"a failed line claims nothing", u"k=v,$!v\nk=w,$w\n", {{u"k", u"w"}}},
        {"a key whose every line fails", u"k=v,$!v\nj=x,$x\nk=w,$<w\n", {{u"j", u"x"}}},
        {"a malformed line claims nothing", u"k=v\nk=v=w,$v\nk=v,$v\n", {{u"k", u"v"}}},
        {"keys are equal after trimming", u" k =a,$a\nk\t=b,$b\n", {{u"k", u"a"}}},
        {"a later line for the key does not replace it even with a longer value",
         u"k=v,$v\nk=${v w},${v w}\n", {{u"k", u"v"}}},
        {"the empty key and U+0000 in a value", u"k=v\\u0000x,$v\n= =e,$e\n",
         {{u"", u"e"}, {u"k", std::u16string{u'v', u'\0', u'x'}}}},
        {"duplicates of the empty key", u"= =a,$!a\n = =b,$b\n= =c,$c\n", {{u"", u"b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(Expand(c.table)), c.expected);
    }
}

// Many lines for a few keys, interleaved: the first line of each key that
// verifies wins however the loader orders the lines it holds.
TEST_F(TableLoaderTest, FirstVerifiedLineWinsAmongManyDuplicates) {
    for (const std::u16string key : {u"", u"k"}) {
        std::u16string table;
        for (int i = 0; i < 40; ++i) {
            const std::u16string value = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i));
            const std::u16string sig = i < 23 ? u"$!" + value : u"$" + value;
            table += (key.empty() ? u"= " : key) + u"=" + value + u"," + sig + u"\n";
            table += u"z" + value + u"=" + value + u"," + sig + u"\n";
        }
        SCOPED_TRACE(std::string(key.begin(), key.end()));
        const StoreEntries store = Load(Expand(table));
        ASSERT_FALSE(store.empty());
        const auto found = std::find_if(store.begin(), store.end(),
                                        [&](const auto& entry) { return entry.first == key; });
        ASSERT_NE(found, store.end());
        EXPECT_EQ(found->second, u"v" + std::u16string(1, static_cast<char16_t>(u'A' + 23)));
        EXPECT_EQ(store.size(), 1u + 17u);
    }
}

TEST_F(TableLoaderTest, KeysTheStoreHoldsCountAsEarlierLines) {
    kx::ProfileStore store = kxtest::StoreOf({{u"k", u"held"}, {u"m", u"also"}});
    const std::vector<unsigned char> bytes = kxtest::Utf16le(Expand(u"k=new,$new\nj=x,$x\nz=y,$y\n"));
    EXPECT_EQ(kx::ParseProfileTable(bytes.data(), bytes.size(), store), 4u);
    EXPECT_EQ(kxtest::EntriesOf(store),
              (StoreEntries{{u"j", u"x"}, {u"k", u"held"}, {u"m", u"also"}, {u"z", u"y"}}));
}

// The table is read a piece of 64 KiB at a time: a line that a piece's end
// cuts, wherever it cuts it (inside the key, the signature, between CR and
// LF, right after the LF), is read whole.
TEST_F(TableLoaderTest, LinesAcrossTheReadPiecesAreReadWhole) {
    constexpr std::size_t kPieceUnits = 64 * 1024 / 2;
    const std::u16string line = Expand(u"key=value,$value\r\n");
    for (const std::size_t into : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5},
                                   std::size_t{20}, line.size() - 2, line.size() - 1,
                                   line.size()}) {
        SCOPED_TRACE(into);
        // A malformed line as padding puts the signed line `into` units
        // before the piece's end.
        std::u16string table(kPieceUnits - into - 1, u'x');
        table += u'\n';
        table += line;
        table += Expand(u"last=one,$one");
        EXPECT_EQ(Load(table), (StoreEntries{{u"key", u"value"}, {u"last", u"one"}}));
    }
}

// A source that ends early (a file cut short under the loader) ends the
// table there: the lines before the cut are stored, the cut one is not.
TEST_F(TableLoaderTest, ASourceThatEndsEarlyEndsTheTable) {
    const std::vector<unsigned char> bytes =
        kxtest::Utf16le(Expand(u"a=1,$1\nb=2,$2\nc=3,$3\n"));
    struct Cut {
        const std::vector<unsigned char>* bytes;
        std::size_t at;
    };
    for (const std::size_t lines_kept : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(lines_kept);
        // Halfway into the next line's signature.
        const std::size_t line_bytes = bytes.size() / 3;
        const Cut cut{&bytes, lines_kept * line_bytes + line_bytes / 2};
        const kx::TableSource source{
            [](const void* context, std::uint64_t at, unsigned char* out, std::size_t count) {
                const Cut& c = *static_cast<const Cut*>(context);
                if (at >= c.at) return std::size_t{0};
                count = std::min<std::size_t>(count, c.at - static_cast<std::size_t>(at));
                std::copy_n(c.bytes->begin() + static_cast<std::ptrdiff_t>(at), count, out);
                return count;
            },
            &cut, bytes.size()};
        kx::ProfileStore store;
        EXPECT_EQ(kx::ParseProfileTable(source, store), lines_kept);
        const StoreEntries all{{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}};
        EXPECT_EQ(kxtest::EntriesOf(store), StoreEntries(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(lines_kept)));
    }
}

}  // namespace
