#include "profile/table_loader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "profile/signature.h"
#include "profile/table_grammar.h"
#include "profile/tokens.h"

namespace kx {
namespace {

// A line of the table that has the form. Its key and value are copied into
// the loader's own text; its signature and the bytes its value is signed
// for are read from the table where they lie.
struct Candidate {
    std::size_t key_at;          // in Candidates::fields, the value right after the key
    std::size_t key_size;
    std::size_t value_size;
    std::size_t value_unit;      // where the value lies in the table, in code units
    std::size_t signature_unit;  // where the signature lies in the table
    std::size_t signature_size;
    std::size_t position;        // among the candidates, in table order
    std::size_t key_group = 0;   // which key, counted in key order
};

struct Candidates {
    std::u16string fields;  // the candidates' keys and values
    std::vector<Candidate> lines;
};

std::u16string_view KeyOf(const Candidates& all, const Candidate& line) {
    return std::u16string_view(all.fields).substr(line.key_at, line.key_size);
}

std::u16string_view ValueOf(const Candidates& all, const Candidate& line) {
    return std::u16string_view(all.fields).substr(line.key_at + line.key_size, line.value_size);
}

// The lines of the table that have the form, in table order. Each line is
// decoded on its own into one reused buffer: a copy of the whole table's
// text would cost as many fresh pages as the table, whose first touches are
// a few percent of the set-up beside the crypto, for text that is read once.
Candidates FindCandidates(const unsigned char* bytes, std::size_t units) {
    Candidates all;
    // The keys and values are at most the table's text. Reserved at once,
    // the buffer grows without copies, and only the pages it fills are
    // touched, once; a large one is a mapping of its own, which leaves the
    // heap as compact for the verifications' allocations as it was.
    all.fields.reserve(units);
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
                return field.empty() ? start
                                     : start + static_cast<std::size_t>(field.data() - line.data());
            };
            all.lines.push_back({all.fields.size(), parsed.key.size(), parsed.value.size(),
                                 unit_of(parsed.value), unit_of(parsed.signature),
                                 parsed.signature.size(), all.lines.size()});
            all.fields.append(parsed.key.data(), parsed.key.size());
            all.fields.append(parsed.value.data(), parsed.value.size());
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
bool Verifies(const unsigned char* bytes, const Candidates& all, const Candidate& line) {
    const std::u16string_view value = ValueOf(all, line);
    const std::size_t message_units = value.substr(0, value.find(u'\0')).size();
    char16_t digits[kLongestSignature + 1];
    const std::size_t taken = std::min(line.signature_size, kLongestSignature + 1);
    DecodeTableUnits(bytes + 2 * line.signature_unit, taken, digits);
    std::u16string_view signature(digits, taken);
    // Checked as the table's own code units: hex digits are ASCII, and no
    // conversion may make one of anything else.
    const unsigned char* message = bytes + 2 * line.value_unit;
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
    Candidates all = FindCandidates(bytes, size / 2);
    // Ordered by key, the lines of one key in table order: the store's
    // order comes with it.
    std::sort(all.lines.begin(), all.lines.end(), [&all](const Candidate& a, const Candidate& b) {
        const int order = KeyOf(all, a).compare(KeyOf(all, b));
        return order != 0 ? order < 0 : a.position < b.position;
    });

    // Each key's lines then lie side by side: they are one group. A group
    // whose key the store already holds is taken.
    enum : unsigned char { kOpen, kTaken, kVerified };
    std::vector<unsigned char> state;
    std::vector<std::size_t> winner;  // per group, the line that verified
    std::vector<std::size_t> by_position(all.lines.size());
    state.reserve(all.lines.size());
    winner.reserve(all.lines.size());
    for (std::size_t i = 0; i < all.lines.size(); ++i) {
        Candidate& line = all.lines[i];
        if (i == 0 || KeyOf(all, line) != KeyOf(all, all.lines[i - 1])) {
            std::u16string_view held;
            state.push_back(FindValue(store, KeyOf(all, line), held) ? kTaken : kOpen);
            winner.push_back(i);
        }
        line.key_group = state.size() - 1;
        by_position[line.position] = i;
    }
    // Verified in table order, which reads the table front to back: in key
    // order a large table is read all over, and a line's bytes are then
    // rarely in any cache. The first line of a key that verifies wins; a
    // line that fails does not claim the key, and the lines after the
    // winner cost no verification.
    for (const std::size_t i : by_position) {
        const Candidate& line = all.lines[i];
        if (state[line.key_group] != kOpen || !Verifies(bytes, all, line)) continue;
        state[line.key_group] = kVerified;
        winner[line.key_group] = i;
    }
    std::vector<StoreItem> verified;
    for (std::size_t group = 0; group < state.size(); ++group) {
        if (state[group] != kVerified) continue;
        const Candidate& line = all.lines[winner[group]];
        verified.push_back({KeyOf(all, line), ValueOf(all, line)});
    }

    if (EntryCount(store) == 0) {
        FillStore(store, verified);
    } else {
        std::vector<StoreItem> merged;
        merged.reserve(EntryCount(store) + verified.size());
        for (std::size_t i = 0; i < EntryCount(store); ++i) {
            merged.push_back({KeyAt(store, i), ValueAt(store, i)});
        }
        const auto middle = merged.insert(merged.end(), verified.begin(), verified.end());
        std::inplace_merge(merged.begin(), middle, merged.end(),
                           [](const StoreItem& a, const StoreItem& b) { return a.key < b.key; });
        FillStore(store, merged);
    }
    return EntryCount(store);
}

}  // namespace kx
