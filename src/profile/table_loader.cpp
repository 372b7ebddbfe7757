#include "profile/table_loader.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "profile/signature.h"
#include "profile/table_grammar.h"
#include "profile/tokens.h"

namespace kx {
namespace {

// A line of the table that has the form. Its key is copied into the
// loader's own buffer, where the sort compares it among keys alone; its
// value and signature are read from the table where they lie, and only the
// winners' values are copied, once, into the store. Positions fit 32 bits
// (ParseProfileTable refuses a larger table), which halves the array the
// sort moves about.
struct Candidate {
    std::uint32_t key_at;  // in Candidates::keys
    std::uint32_t key_size;
    std::uint32_t value_unit;  // where the value lies in the table, in code units
    std::uint32_t value_size;
    std::uint32_t signature_unit;
    std::uint32_t signature_size;
    std::uint32_t position;   // among the candidates, in table order
    std::uint32_t key_group;  // which key, counted in key order
};

struct Candidates {
    // The candidates' keys back to back. Compared where they lie in a large
    // table, the keys are each on a line of their own, a few hundred bytes
    // apart, and the sort's every comparison misses the caches.
    std::u16string keys;
    std::vector<Candidate> lines;
};

std::u16string_view KeyOf(const Candidates& all, const Candidate& line) {
    return std::u16string_view(all.keys.data() + line.key_at, line.key_size);
}

// The lines of the table that have the form, in table order. Each line is
// decoded on its own into one reused buffer: a copy of the whole table's
// text would cost as many fresh pages as the table, whose first touches are
// a few percent of the set-up beside the crypto, for text that is read once.
Candidates FindCandidates(const unsigned char* bytes, std::size_t units) {
    Candidates all;
    // The keys are at most the table's text. Reserved at once, the buffer
    // grows without copies and only the pages it fills are touched.
    all.keys.reserve(units);
    // A line that can verify is far longer than 64 units (a 1024-bit
    // signature alone is 256 digits): room for every line of a real table,
    // taken as the keys' is. Grown by doubling, the array left its old
    // blocks free in the heap, where each of the verifications' many
    // allocations then looked first (about 700 instructions a line).
    all.lines.reserve(units / 64 + 1);
    std::u16string line;
    std::size_t start = 0;
    while (start < units) {
        std::size_t end = FindLittleEndianUnit(bytes, units, u'\n', start);
        if (end == std::u16string_view::npos) end = units;
        line.resize(end - start);
        DecodeTableUnits(bytes + 2 * start, line.size(), &line[0]);
        const TableLine parsed = ParseTableLine(line);
        if (parsed.form == TableLine::Form::kCandidate) {
            // A field trimmed to nothing (a value of whitespace alone) may
            // point nowhere: it lies at the line's start as well as anywhere.
            const auto unit_of = [&](std::u16string_view field) {
                return static_cast<std::uint32_t>(
                    field.empty() ? start
                                  : start + static_cast<std::size_t>(field.data() - line.data()));
            };
            const auto size_of = [](std::u16string_view field) {
                return static_cast<std::uint32_t>(field.size());
            };
            all.lines.push_back({static_cast<std::uint32_t>(all.keys.size()), size_of(parsed.key),
                                 unit_of(parsed.value), size_of(parsed.value),
                                 unit_of(parsed.signature), size_of(parsed.signature),
                                 static_cast<std::uint32_t>(all.lines.size()), 0});
            all.keys.append(parsed.key);
        }
        start = end + 1;
    }
    return all;
}

// The longest signature text any key can have: 4096 bits in hex digits. A
// longer one cannot verify, so none needs more room than this.
constexpr std::size_t kLongestSignature = 1024;

// The signed bytes are the value's own UTF-16LE bytes up to its first
// U+0000, which the table holds as they are: they are read from it in place.
bool Verifies(const unsigned char* bytes, const Candidate& line) {
    const unsigned char* message = bytes + 2 * static_cast<std::size_t>(line.value_unit);
    const std::size_t message_units =
        std::min<std::size_t>(FindLittleEndianUnit(message, line.value_size, u'\0', 0),
                              line.value_size);
    char16_t digits[kLongestSignature + 1];
    const std::size_t taken = std::min<std::size_t>(line.signature_size, kLongestSignature + 1);
    DecodeTableUnits(bytes + 2 * static_cast<std::size_t>(line.signature_unit), taken, digits);
    std::u16string_view signature(digits, taken);
    // Checked as the table's own code units: hex digits are ASCII, and no
    // conversion may make one of anything else.
    const long message_size = static_cast<long>(2 * message_units);
    // The signature ends at its first U+0000, which is no digit: a text
    // that holds one cannot verify whole. So it is tried whole first, and
    // only a line that fails pays for the search.
    if (taken <= kLongestSignature && VerifyHexSignature(message, message_size, signature) == 1) {
        return true;
    }
    const std::size_t end = FindUnit(signature, u'\0', 0);
    if (end == std::u16string_view::npos && taken <= kLongestSignature) return false;
    signature = signature.substr(0, end);
    if (signature.size() > kLongestSignature) return false;
    return VerifyHexSignature(message, message_size, signature) == 1;
}

}  // namespace

std::size_t ParseProfileTable(const unsigned char* bytes, std::size_t size,
                              ProfileStore& store) {
    const std::size_t units = size / 2;
    // Positions are kept in 32 bits: a table of more than four thousand
    // million code units could not be held in memory beside its store.
    if (units > UINT32_MAX) throw std::bad_alloc();
    Candidates all = FindCandidates(bytes, units);
    // Ordered by key, the lines of one key in table order: the store's
    // order comes with it.
    std::sort(all.lines.begin(), all.lines.end(), [&all](const Candidate& a, const Candidate& b) {
        const int order = CompareUnits(KeyOf(all, a), KeyOf(all, b));
        return order != 0 ? order < 0 : a.position < b.position;
    });

    // Each key's lines then lie side by side: they are one group. A group
    // whose key the store already holds is taken.
    enum : unsigned char { kOpen, kTaken, kVerified };
    std::vector<unsigned char> state;
    std::vector<std::uint32_t> winner;  // per group, the line that verified
    std::vector<std::uint32_t> by_position(all.lines.size());
    state.reserve(all.lines.size());
    winner.reserve(all.lines.size());
    for (std::size_t i = 0; i < all.lines.size(); ++i) {
        Candidate& line = all.lines[i];
        if (i == 0 || KeyOf(all, line) != KeyOf(all, all.lines[i - 1])) {
            std::u16string_view held;
            state.push_back(FindValue(store, KeyOf(all, line), held) ? kTaken : kOpen);
            winner.push_back(static_cast<std::uint32_t>(i));
        }
        line.key_group = static_cast<std::uint32_t>(state.size() - 1);
        by_position[line.position] = static_cast<std::uint32_t>(i);
    }
    // Verified in table order, which reads the table front to back: in key
    // order a large table is read all over, and a line's bytes are then
    // rarely in any cache. The first line of a key that verifies wins; a
    // line that fails does not claim the key, and the lines after the
    // winner cost no verification.
    for (const std::uint32_t i : by_position) {
        const Candidate& line = all.lines[i];
        if (state[line.key_group] != kOpen || !Verifies(bytes, line)) continue;
        state[line.key_group] = kVerified;
        winner[line.key_group] = i;
    }

    // The winners' keys and values, in key order, copied once: this is the
    // store's text as it stands.
    std::size_t text_units = 0, count = 0;
    for (std::size_t group = 0; group < state.size(); ++group) {
        if (state[group] != kVerified) continue;
        text_units += all.lines[winner[group]].key_size + all.lines[winner[group]].value_size;
        ++count;
    }
    std::u16string text(text_units, u'\0');
    std::vector<ProfileStore::Entry> entries;
    entries.reserve(count);
    std::size_t at = 0;
    for (std::size_t group = 0; group < state.size(); ++group) {
        if (state[group] != kVerified) continue;
        const Candidate& line = all.lines[winner[group]];
        entries.push_back({at, line.key_size});
        KeyOf(all, line).copy(&text[at], line.key_size);
        if (line.value_size > 0) {
            DecodeTableUnits(bytes + 2 * static_cast<std::size_t>(line.value_unit),
                             line.value_size, &text[at + line.key_size]);
        }
        at += line.key_size + line.value_size;
    }

    if (EntryCount(store) == 0) {
        AdoptStore(store, std::move(text), std::move(entries));
    } else {
        ProfileStore added;
        AdoptStore(added, std::move(text), std::move(entries));
        std::vector<StoreItem> merged;
        merged.reserve(EntryCount(store) + EntryCount(added));
        for (const ProfileStore* from : {&store, &added}) {
            for (std::size_t i = 0; i < EntryCount(*from); ++i) {
                merged.push_back({KeyAt(*from, i), ValueAt(*from, i)});
            }
        }
        const auto middle = merged.begin() + static_cast<std::ptrdiff_t>(EntryCount(store));
        std::inplace_merge(merged.begin(), middle, merged.end(),
                           [](const StoreItem& a, const StoreItem& b) { return a.key < b.key; });
        FillStore(store, merged);
    }
    return EntryCount(store);
}

}  // namespace kx
