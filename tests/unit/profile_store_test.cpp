// Lookups in the profile store: exact, case-sensitive matches by code unit,
// whatever lies beside the key in the store's text.
#include <gtest/gtest.h>

#include <string>

#include "profile/profile_store.h"
#include "store_entries.h"

namespace {

using kxtest::StoreEntries;

TEST(ProfileStoreTest, FindsExactlyTheStoredKeys) {
    const StoreEntries entries = {{u"", u"empty key"},   {u"a", u"1"},     {u"ab", u"2"},
                                  {u"abc", u"3"},        {u"b", std::u16string(u"x\0y", 3)},  {u"\u00E9", u"4"},
                                  {u"\xD800\xDC00", u"5"}, {u"\uFFFF", u"last"}};
    const kx::ProfileStore store = kxtest::StoreOf(entries);
    EXPECT_EQ(kxtest::EntriesOf(store), entries);
    for (const auto& [key, value] : entries) {
        std::u16string_view found;
        ASSERT_TRUE(kx::FindValue(store, key, found));
        EXPECT_EQ(found, value);
    }
    // Keys next to stored ones: prefixes, extensions, the key and value run
    // together as the text holds them, other case, units on either side.
    const std::u16string near[] = {u"A",       u"aa",      u"abcd",          u"a1",
                                   u"ab2",     u"bx",      std::u16string(u"b\0y", 3),
                                   u"\u00C9",  u"\xD800",  u"\uFFFE",        u"\uFFFF\uFFFF",
                                   u" a"};
    for (const std::u16string& missing : near) {
        std::u16string_view found = u"untouched";
        EXPECT_FALSE(kx::FindValue(store, missing, found));
        EXPECT_EQ(found, u"untouched");
    }
}

TEST(ProfileStoreTest, EmptyStoreAndClearing) {
    kx::ProfileStore store;
    std::u16string_view found;
    EXPECT_FALSE(kx::FindValue(store, u"", found));
    EXPECT_EQ(kx::EntryCount(store), 0u);
    store = kxtest::StoreOf({{u"k", u"v"}});
    EXPECT_TRUE(kx::FindValue(store, u"k", found));
    EXPECT_FALSE(kx::FindValue(store, u"", found));
    kx::ClearStore(store);
    EXPECT_EQ(kx::EntryCount(store), 0u);
    EXPECT_FALSE(kx::FindValue(store, u"k", found));
}

}  // namespace
