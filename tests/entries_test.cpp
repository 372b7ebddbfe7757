// What the signer accepts as entries, and what it refuses before signing.
#include <gtest/gtest.h>

#include "entries.h"
#include "profile/signature.h"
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
        // An empty expected error stands for acceptance, so the one field gives both the result
        // and the message to expect.
        EXPECT_EQ(kxsign::ReadEntries(c.text, entries, error), c.error.empty());
        // Compared for accepted texts as well: success must leave the message empty.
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
    // Stops the test here on a wrong count, since the lines below index the entries.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, u"greeting");  // the byte-order mark is not part of the key
    EXPECT_EQ(entries[1].key, u"a b");
    EXPECT_EQ(entries[1].value, u"hello world");
    // The bytes D0 BA are one two-byte sequence: 0x10 << 6 | 0x3A gives U+043A.
    EXPECT_EQ(entries[2].key, u"\u043A");
    // Outside the basic plane, so the four UTF-8 bytes become a surrogate pair, two units in the
    // value.
    EXPECT_EQ(entries[2].value, u"\U0001F600");
    EXPECT_EQ(entries[2].line, 3u);
}

TEST(EntriesTest, BuiltTableIsWhatTheLibraryStores) {
    // Sets LibTomCrypt's math provider and registers SHA-1, so it has to run before the key is
    // loaded or anything is signed.
    kx::RegisterCrypto();
    std::vector<kxsign::Entry> entries;
    std::string error;
    ASSERT_TRUE(kxsign::ReadEntries("a,b=v\nx=hello world\n", entries, error));
    rsa_key key;
    ASSERT_TRUE(kxsign::LoadPrivateKey(kxtest::DataPath("vectors/test-private.der"), key, error));
    std::vector<unsigned char> table;
    ASSERT_TRUE(kxsign::BuildTable(entries, key, table, error));
    rsa_free(&key);
    // Signatures use salt length 0, so signing a value twice gives the same digits and the whole
    // table can be compared exactly. The comma in the key "a,b" stays as it is; the one after the
    // value parts it from its signature. The input's "\n" ends become "\r\n".
    const std::u16string expected = u"a,b=v," +
                                    [] { auto s = kxtest::Sign(u"v"); return std::u16string(s.begin(), s.end()); }() +
                                    u"\r\nx=hello world," +
                                    [] { auto s = kxtest::Sign(u"hello world"); return std::u16string(s.begin(), s.end()); }() +
                                    u"\r\n";
    EXPECT_EQ(table, kxtest::Utf16le(expected));
}

}  // namespace
