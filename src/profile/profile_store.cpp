#include "profile/profile_store.h"

#include <algorithm>

namespace kx {

std::size_t EntryCount(const ProfileStore& store) { return store.entries.size(); }

std::u16string_view KeyAt(const ProfileStore& store, std::size_t index) {
    const ProfileStore::Entry& entry = store.entries[index];
    return std::u16string_view(store.text).substr(entry.at, entry.key_size);
}

std::u16string_view ValueAt(const ProfileStore& store, std::size_t index) {
    const ProfileStore::Entry& entry = store.entries[index];
    const std::size_t begin = entry.at + entry.key_size;
    const std::size_t end =
        index + 1 < store.entries.size() ? store.entries[index + 1].at : store.text.size();
    return std::u16string_view(store.text).substr(begin, end - begin);
}

bool FindValue(const ProfileStore& store, std::u16string_view key, std::u16string_view& value) {
    const std::u16string_view text(store.text);
    // u16string_view compares by unsigned code unit, a prefix first: the
    // order the entries are kept in.
    const auto found = std::lower_bound(
        store.entries.begin(), store.entries.end(), key,
        [text](const ProfileStore::Entry& entry, std::u16string_view wanted) {
            return text.substr(entry.at, entry.key_size) < wanted;
        });
    if (found == store.entries.end() || text.substr(found->at, found->key_size) != key) {
        return false;
    }
    value = ValueAt(store, static_cast<std::size_t>(found - store.entries.begin()));
    return true;
}

void FillStore(ProfileStore& store, const std::vector<StoreItem>& items) {
    std::size_t units = 0;
    for (const StoreItem& item : items) units += item.key.size() + item.value.size();
    // Both sized exactly, so the store holds no spare capacity.
    ProfileStore filled;
    filled.text.reserve(units);
    filled.entries.reserve(items.size());
    for (const StoreItem& item : items) {
        filled.entries.push_back({filled.text.size(), item.key.size()});
        filled.text.append(item.key);
        filled.text.append(item.value);
    }
    store = std::move(filled);
}

void ClearStore(ProfileStore& store) { store = ProfileStore(); }

}  // namespace kx
