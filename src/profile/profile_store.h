// The profile store: the verified entries, every key and value in one block
// of text, with an index sorted by key and a hash index over it. Filled once
// during the set-up and read-only afterwards, so queries read it without
// locks.
#ifndef KXPROFILE_PROFILE_PROFILE_STORE_H
#define KXPROFILE_PROFILE_PROFILE_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One block of text and flat arrays rather than a tree of separately
// allocated strings: a small entry costs 16 bytes of index and a few bytes of
// hash slots beside its text instead of a node and two string headers, and a
// lookup reads one or two slots rather than walking a tree.
struct ProfileStore {
    struct Entry {
        std::size_t at;        // where the key starts in `text`
        std::size_t key_size;  // the value follows the key and runs to the next entry
    };
    // The entries' keys and values back to back, in key order.
    std::u16string text;
    // Ordered by unsigned 16-bit code unit, a key before its extensions;
    // no key twice.
    std::vector<Entry> entries;
    // Open addressing by a hash of the key: positions in `entries`, or
    // kNoEntry. A power of two in size, at most three quarters full.
    std::vector<std::uint32_t> slots;
    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
};

// One entry to store: views into text that outlives the call.
struct StoreItem {
    std::u16string_view key;
    std::u16string_view value;
};

std::size_t EntryCount(const ProfileStore& store);
std::u16string_view KeyAt(const ProfileStore& store, std::size_t index);
std::u16string_view ValueAt(const ProfileStore& store, std::size_t index);

// The value stored for exactly `key`, case-sensitive, or false.
bool FindValue(const ProfileStore& store, std::u16string_view key, std::u16string_view& value);

// Replaces the store's contents with `items`, which must be ordered by key
// with no key twice. Throws std::bad_alloc and leaves the store as it was
// when memory runs out.
void FillStore(ProfileStore& store, const std::vector<StoreItem>& items);

// Replaces the store's contents with `text`, the entries' keys and values
// back to back in key order, and `entries` into it, ordered by key with no
// key twice: FillStore for text that is laid out already, taken without a
// copy. Throws std::bad_alloc and leaves the store as it was when memory
// runs out.
void AdoptStore(ProfileStore& store, std::u16string text,
                std::vector<ProfileStore::Entry> entries);

void ClearStore(ProfileStore& store);

}  // namespace kx

#endif
