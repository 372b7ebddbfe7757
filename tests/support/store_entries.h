// The profile store as a list of entries, for tests to build and compare.
#ifndef KXPROFILE_TESTS_STORE_ENTRIES_H
#define KXPROFILE_TESTS_STORE_ENTRIES_H

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "profile/profile_store.h"

namespace kxtest {

using StoreEntries = std::vector<std::pair<std::u16string, std::u16string>>;

// The store's entries in its own order.
inline StoreEntries EntriesOf(const kx::ProfileStore& store) {
    StoreEntries entries;
    for (std::size_t i = 0; i < kx::EntryCount(store); ++i) {
        entries.emplace_back(kx::KeyAt(store, i), kx::ValueAt(store, i));
    }
    return entries;
}

// A store holding `entries`, given in any order with no key twice.
inline kx::ProfileStore StoreOf(StoreEntries entries) {
    std::sort(entries.begin(), entries.end());
    std::vector<kx::StoreItem> items;
    for (const auto& [key, value] : entries) items.push_back({key, value});
    kx::ProfileStore store;
    kx::FillStore(store, items);
    return store;
}

}  // namespace kxtest

#endif
