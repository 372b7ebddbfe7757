// What the signer accepts as entries, and what it refuses before signing.
#include <gtest/gtest.h>

#include "entries.h"
#include "fallback_file.h"
#include "signature/signature.h"
#include "table_file.h"
#include "test_support.h"

namespace {

TEST(EntriesTest, RefusesWhatTheLibraryWouldNotHandBackAsWritten) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {"k=v\n", ""},
        {"\xEF\xBB\xBFk=v\r\n# note\n\n  \na b=hello world\na,b=v\n", ""},
        {"k=v", ""},
        {"k=v\nno equals\n", "line 2: no \"=\" between key and value"},
        {"=v\n", "line 1: empty key"},
        {"k=\n", "line 1: empty value (an empty value never verifies)"},
        {" k=v\n", "line 1: key starts or ends with whitespace"},
        {"k\t=v\n", "line 1: key starts or ends with whitespace"},
        {"k= v\n", "line 1: value starts or ends with whitespace"},
        {"k=v \n", "line 1: value starts or ends with whitespace"},
        {"k=v=w\n", "line 1: value holds \"=\""},
        {"k=v,w\n", "line 1: value holds \",\""},
        {std::string("k=v\0w\n", 6), "line 1: holds U+0000"},
        {"k=v\n\nk=w\n", "line 3: key \"k\" already given on line 1"},
        {"k=\xC3\n", "line 1: not valid UTF-8"},
        {"k=\xED\xA0\x80\n", "line 1: not valid UTF-8"},  // a surrogate in UTF-8
        {"k=\xC0\xAF\n", "line 1: not valid UTF-8"},      // overlong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<kxsign::Entry> entries;
        std::string error;
        EXPECT_EQ(kxsign::ReadEntries(c.text, entries, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(EntriesTest, KeepsKeysAndValuesExactly) {
    std::vector<kxsign::Entry> entries;
    std::string error;
    ASSERT_TRUE(kxsign::ReadEntries(
        "\xEF\xBB\xBFgreeting=hello\r\na b=hello world\n\xD0\xBA=\xF0\x9F\x98\x80\n", entries,
        error))
        << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, u"greeting");  // the byte-order mark is not part of the key
    EXPECT_EQ(entries[1].key, u"a b");
    EXPECT_EQ(entries[1].value, u"hello world");
    EXPECT_EQ(entries[2].key, u"\u043A");
    EXPECT_EQ(entries[2].value, u"\U0001F600");
    EXPECT_EQ(entries[2].line, 3u);
}

TEST(EntriesTest, BuiltTableIsWhatTheLibraryStores) {
    kx::RegisterCrypto();
    std::vector<kxsign::Entry> entries;
    std::string error;
    ASSERT_TRUE(kxsign::ReadEntries("a,b=v\nx=hello world\n", entries, error));
    rsa_key key;
    ASSERT_TRUE(kxsign::LoadPrivateKey(kxtest::DataPath("vectors/test-private.der"), key, error));
    std::vector<unsigned char> table;
    ASSERT_TRUE(kxsign::BuildTable(entries, key, table, error));
    rsa_free(&key);
    const std::u16string expected = u"a,b=v," +
                                    [] { auto s = kxtest::Sign(u"v"); return std::u16string(s.begin(), s.end()); }() +
                                    u"\r\nx=hello world," +
                                    [] { auto s = kxtest::Sign(u"hello world"); return std::u16string(s.begin(), s.end()); }() +
                                    u"\r\n";
    EXPECT_EQ(table, kxtest::Utf16le(expected));
}

TEST(FallbackFileTest, RefusesWhatTheIniReaderWouldChange) {
    kx::RegisterCrypto();
    rsa_key key;
    std::string error;
    ASSERT_TRUE(kxsign::LoadPrivateKey(kxtest::DataPath("vectors/test-private.der"), key, error));
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {"k=v\n[k=v\n;k=v\n#k=v\n", ""},
        {"[a]b=v\n", "line 1: key starts with \"[\" and holds \"]\": the line would be a section header"},
        {"a\rb=v\n", "line 1: holds a CR, which ends a line in an INI file"},
        {"k=v\f\n", "line 1: starts or ends with a vertical tab or form feed"},
        {"\x1Ak=v\n", "line 1: starts or ends with U+001A (Ctrl-Z), which the INI reader trims"},
        {"k=v\x1A\n", "line 1: starts or ends with U+001A (Ctrl-Z), which the INI reader trims"},
        {"k=a\x1A" "b\n", ""},
        {"Key=a\nKEY=b\n", "line 2: key \"KEY\" is the key of line 1 to the INI reader, which ignores case"},
        {"\u00C9=a\n\u00E9=b\n", ""},  // only ASCII letters fold
        {"k=" + std::string(1790, 'x') + "\n", ""},
        {"k=" + std::string(1791, 'x') + "\n",
         "line 1: value has 1791 code units; with its signature the library reads at most 1790"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::vector<kxsign::Entry> entries;
        ASSERT_TRUE(kxsign::ReadEntries(c.text, entries, error)) << error;
        std::vector<unsigned char> file;
        error.clear();
        EXPECT_EQ(kxsign::BuildFallbackFile(entries, key, file, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    rsa_free(&key);
}

}  // namespace
