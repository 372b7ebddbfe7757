/*
 * Keeps keys and values end to end in one string and finds them through an open-addressed hash
 * table of entry positions. FillStore lays out the text and entries, then hands them to
 * AdoptStore, which builds the slots; FindValue walks those slots with the same hash and mask. The
 * views given out point into the store's text, so they last only until the store is refilled or
 * cleared.
 */
#include "profile/profile_store.h"

#include <new>
#include <utility>

namespace kx {
namespace {

// FNV-1a over the code units.
std::size_t HashOf(std::u16string_view key) {
    std::uint32_t hash = 2166136261u;
    for (char16_t unit : key) {
        hash = (hash ^ unit) * 16777619u;
    }
    return hash;
}

// The smallest power of two that keeps `count` entries at most three
// quarters of the slots.
std::size_t SlotCount(std::size_t count) {
    // Six entries fit in 8 slots (8 / 4 * 3 = 6); a seventh makes it 16. The slots left free are
    // what ends a probe for an absent key.
    std::size_t slots = 8;
    while (slots / 4 * 3 < count) slots *= 2;
    return slots;
}

}  // namespace

std::size_t EntryCount(const ProfileStore& store) { return store.entries.size(); }

std::u16string_view KeyAt(const ProfileStore& store, std::size_t index) {
    const ProfileStore::Entry& entry = store.entries[index];
    return std::u16string_view(store.text).substr(entry.at, entry.key_size);
}

// A value has no stored length: it runs to the next entry's start, so entries must lie in text
// order without gaps. With text "ab1cd23" and entries {0, 2} and {3, 2}, the values are "1" and
// "23".
std::u16string_view ValueAt(const ProfileStore& store, std::size_t index) {
    const ProfileStore::Entry& entry = store.entries[index];
    const std::size_t begin = entry.at + entry.key_size;
    const std::size_t end =
        index + 1 < store.entries.size() ? store.entries[index + 1].at : store.text.size();
    return std::u16string_view(store.text).substr(begin, end - begin);
}

bool FindValue(const ProfileStore& store, std::u16string_view key, std::u16string_view& value) {
    // Without slots the mask would wrap round and the probe would read out of bounds.
    if (store.slots.empty()) return false;
    const std::size_t mask = store.slots.size() - 1;
    for (std::size_t slot = HashOf(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t index = store.slots[slot];
        if (index == ProfileStore::kNoEntry) return false;
        if (KeyAt(store, index) == key) {
            value = ValueAt(store, index);
            return true;
        }
    }
}

void FillStore(ProfileStore& store, const std::vector<StoreItem>& items) {
    std::size_t units = 0;
    for (const StoreItem& item : items) units += item.key.size() + item.value.size();
    // Text and entries sized exactly, so the store holds no spare capacity.
    std::u16string text;
    text.reserve(units);
    std::vector<ProfileStore::Entry> entries;
    entries.reserve(items.size());
    for (const StoreItem& item : items) {
        // The position is taken before the key is appended, so it marks the key's start.
        entries.push_back({text.size(), item.key.size()});
        text.append(item.key);
        text.append(item.value);
    }
    AdoptStore(store, std::move(text), std::move(entries));
}

void AdoptStore(ProfileStore& store, std::u16string text,
                std::vector<ProfileStore::Entry> entries) {
    // The slots hold 32-bit positions; a store of four thousand million
    // entries could not be had anyway.
    if (entries.size() >= ProfileStore::kNoEntry) throw std::bad_alloc();
    // Built aside, so a failed allocation leaves the old store whole.
    ProfileStore filled;
    filled.text = std::move(text);
    filled.entries = std::move(entries);
    filled.slots.assign(filled.entries.empty() ? 0 : SlotCount(filled.entries.size()),
                        ProfileStore::kNoEntry);
    const std::size_t mask = filled.slots.size() - 1;
    for (std::size_t i = 0; i < filled.entries.size(); ++i) {
        // Of duplicate keys the earlier entry comes first on the probe path, so FindValue returns
        // that one.
        std::size_t slot = HashOf(KeyAt(filled, i)) & mask;
        while (filled.slots[slot] != ProfileStore::kNoEntry) slot = (slot + 1) & mask;
        filled.slots[slot] = static_cast<std::uint32_t>(i);
    }
    store = std::move(filled);
}

void ClearStore(ProfileStore& store) { store = ProfileStore(); }

}  // namespace kx
