#include "profile/table_loader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "profile/signature.h"
#include "profile/table_grammar.h"
#include "profile/tokens.h"

namespace kx {
namespace {

// A line of the table that has the form; the views point into its text.
struct Candidate {
    std::u16string_view key;
    std::u16string_view value;
    std::u16string_view signature;
    std::size_t position;  // among the candidates, in table order
};

// The lines that have the form, in table order.
std::vector<Candidate> Candidates(std::u16string_view text) {
    std::vector<Candidate> candidates;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = FindUnit(text, u'\n', start);
        if (end == std::u16string_view::npos) end = text.size();
        const TableLine parsed = ParseTableLine(text.substr(start, end - start));
        if (parsed.form == TableLine::Form::kCandidate) {
            candidates.push_back({parsed.key, parsed.value, parsed.signature, candidates.size()});
        }
        start = end + 1;
    }
    return candidates;
}

// The signed bytes are the value's own UTF-16LE bytes up to its first
// U+0000, which the table holds as they are: they are read from it in place
// rather than copied for each line.
bool Verifies(const unsigned char* bytes, std::u16string_view text, const Candidate& line) {
    const std::size_t units = line.value.substr(0, line.value.find(u'\0')).size();
    const unsigned char* message = bytes + 2 * static_cast<std::size_t>(line.value.data() - text.data());
    const std::string signature = ToAnsi(line.signature);
    return VerifyHexSignature(message, static_cast<long>(2 * units), signature.c_str()) == 1;
}

}  // namespace

std::size_t ParseProfileTable(const unsigned char* bytes, std::size_t size,
                              ProfileStore& store) {
    const std::u16string text = TableText(bytes, size);
    std::vector<Candidate> candidates = Candidates(text);
    // Ordered by key, the lines of one key in table order: each key's lines
    // then lie side by side, and the store's order comes with it.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.position < b.position;
    });

    std::vector<StoreItem> verified;
    for (std::size_t first = 0; first < candidates.size();) {
        const std::u16string_view key = candidates[first].key;
        std::size_t end = first + 1;
        while (end < candidates.size() && candidates[end].key == key) ++end;
        // The first line of the key that verifies wins; a line that fails
        // does not claim the key, and the lines after the winner cost no
        // verification. A key the store already holds is taken.
        std::u16string_view held;
        const bool taken = FindValue(store, key, held);
        for (std::size_t i = first; i < end && !taken; ++i) {
            if (Verifies(bytes, text, candidates[i])) {
                verified.push_back({key, candidates[i].value});
                break;
            }
        }
        first = end;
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
