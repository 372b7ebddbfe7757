#include "profile/table_loader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "profile/table_grammar.h"
#include "signature/signature.h"

namespace kx {
namespace {

// The table is read a piece at a time into one buffer, so that reading it
// costs no memory in proportion to its size beyond the lines it keeps.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The winners so far: their keys and values back to back in `text`, in
// table order, and an open-addressing index over their keys, so that a
// later line of a key already won costs no verification. Not a standard
// set of keys: its node and strings a winner, and a cache miss a lookup,
// cost the set-up more than the index does (docs/performance.md).
struct Winners {
    struct Entry {
        std::size_t at;
        std::size_t key_size;
        std::size_t value_size;
    };
    std::u16string text;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> slots;  // positions in `entries`, or kEmpty
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
};

std::u16string_view KeyOf(const Winners& winners, const Winners::Entry& entry) {
    return std::u16string_view(winners.text.data() + entry.at, entry.key_size);
}

std::u16string_view ValueOf(const Winners& winners, const Winners::Entry& entry) {
    return std::u16string_view(winners.text.data() + entry.at + entry.key_size,
                               entry.value_size);
}

std::size_t HashOf(std::u16string_view key) {
    std::size_t hash = 14695981039346656037ull & SIZE_MAX;
    for (const char16_t unit : key) hash = (hash ^ unit) * (1099511628211ull & SIZE_MAX);
    return hash;
}

// The slot where `key` is, or the empty slot where it would go.
std::size_t SlotOf(const Winners& winners, std::u16string_view key) {
    const std::size_t mask = winners.slots.size() - 1;
    for (std::size_t slot = HashOf(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = winners.slots[slot];
        if (held == Winners::kEmpty || KeyOf(winners, winners.entries[held]) == key) {
            return slot;
        }
    }
}

bool IsWon(const Winners& winners, std::u16string_view key) {
    return !winners.slots.empty() &&
           winners.slots[SlotOf(winners, key)] != Winners::kEmpty;
}

void AddWinner(Winners& winners, std::u16string_view key, std::u16string_view value) {
    if ((winners.entries.size() + 1) * 4 > winners.slots.size() * 3) {
        winners.slots.assign(std::max<std::size_t>(16, winners.slots.size() * 2),
                             Winners::kEmpty);
        for (std::size_t i = 0; i < winners.entries.size(); ++i) {
            winners.slots[SlotOf(winners, KeyOf(winners, winners.entries[i]))] =
                static_cast<std::uint32_t>(i);
        }
    }
    const std::size_t slot = SlotOf(winners, key);
    winners.entries.push_back({winners.text.size(), key.size(), value.size()});
    winners.text.append(key).append(value);
    winners.slots[slot] = static_cast<std::uint32_t>(winners.entries.size() - 1);
}

// The signed bytes are the value's UTF-16LE bytes up to its first U+0000.
bool Verifies(const ImportedKey& key, std::u16string_view value,
              std::u16string_view signature, std::vector<unsigned char>& scratch) {
    value = value.substr(0, std::min(value.find(u'\0'), value.size()));
    const unsigned char* message = nullptr;
    const char16_t one = 1;
    if (std::memcmp(&one, "\1", 2) == 0) {
        message = reinterpret_cast<const unsigned char*>(value.data());
    } else {
        scratch = SignedBytes(value);
        message = scratch.data();
    }
    const long message_size = static_cast<long>(2 * value.size());
    // Checked as the table's own code units: hex digits are ASCII, and no
    // conversion may make one of anything else. The signature ends at its
    // first U+0000, which is no digit: a text that holds one cannot verify
    // whole, so it is tried whole first, and only a line that fails pays
    // for the search.
    if (VerifyWithImportedKey(key, message, message_size, signature) == 1) return true;
    const std::size_t end = signature.find(u'\0');
    if (end == std::u16string_view::npos) return false;
    return VerifyWithImportedKey(key, message, message_size, signature.substr(0, end)) == 1;
}

void TakeLine(const ImportedKey& key, const ProfileStore& store, std::u16string_view line,
              Winners& winners, std::vector<unsigned char>& scratch) {
    const TableLine parsed = ParseTableLine(line);
    if (parsed.form != TableLine::Form::kCandidate) return;
    std::u16string_view held;
    if (IsWon(winners, parsed.key) || FindValue(store, parsed.key, held)) return;
    if (Verifies(key, parsed.value, parsed.signature, scratch)) {
        AddWinner(winners, parsed.key, parsed.value);
    }
}

std::size_t ReadFromMemory(const void* context, std::uint64_t at, unsigned char* out,
                           std::size_t count) {
    std::memcpy(out, static_cast<const unsigned char*>(context) + at, count);
    return count;
}

}  // namespace

std::size_t ParseProfileTable(const TableSource& source, ProfileStore& store) {
    ImportedKey key;
    // A key that does not import verifies nothing: every line is skipped.
    ImportBuiltInKey(key);
    Winners winners;
    std::vector<unsigned char> scratch;
    std::vector<unsigned char> piece(kPieceBytes);
    std::vector<char16_t> units(kPieceBytes / 2);
    std::u16string line;  // the line being read, copied out of the pieces
    const std::uint64_t size = source.size & ~std::uint64_t{1};
    std::uint64_t at = 0;
    while (at < size) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(kPieceBytes, size - at));
        const std::size_t got = source.read(source.context, at, piece.data(), wanted) & ~std::size_t{1};
        if (got == 0) break;
        at += got;
        const std::size_t count = got / 2;
        DecodeTableUnits(piece.data(), count, units.data());
        const std::u16string_view text(units.data(), count);
        std::size_t start = 0;
        for (std::size_t end = text.find(u'\n'); end != std::u16string_view::npos;
             end = text.find(u'\n', start)) {
            if (line.empty()) {
                TakeLine(key, store, text.substr(start, end - start), winners, scratch);
            } else {
                line.append(text.substr(start, end - start));
                TakeLine(key, store, line, winners, scratch);
                line.clear();
            }
            start = end + 1;
        }
        line.append(text.substr(start));
        // A line that ends a piece is copied, and taken once its end is read.
        if (got < wanted) break;
    }
    TakeLine(key, store, line, winners, scratch);

    // The winners in key order: the store's order.
    std::vector<StoreItem> items;
    items.reserve(EntryCount(store) + winners.entries.size());
    for (std::size_t i = 0; i < EntryCount(store); ++i) {
        items.push_back({KeyAt(store, i), ValueAt(store, i)});
    }
    const std::size_t held = items.size();
    for (const Winners::Entry& entry : winners.entries) {
        items.push_back({KeyOf(winners, entry), ValueOf(winners, entry)});
    }
    const auto by_key = [](const StoreItem& a, const StoreItem& b) {
        return a.key < b.key;  // by unsigned code unit, a key before its extensions
    };
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(held), items.end(), by_key);
    std::inplace_merge(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(held),
                       items.end(), by_key);
    if (!winners.entries.empty()) FillStore(store, items);
    return EntryCount(store);
}

std::size_t ParseProfileTable(const unsigned char* bytes, std::size_t size,
                              ProfileStore& store) {
    return ParseProfileTable(TableSource{ReadFromMemory, bytes, size}, store);
}

}  // namespace kx
