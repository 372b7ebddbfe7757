// The token rules of the profile table.
#ifndef KXPROFILE_PROFILE_TOKENS_H
#define KXPROFILE_PROFILE_TOKENS_H

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kx {

// Splits `text` at every code unit in `delimiters`. Tokens are never empty:
// delimiters at either end or in a run separate nothing. The views point
// into `text`, which must outlive them.
std::vector<std::u16string_view> SplitTokens(std::u16string_view text,
                                             std::u16string_view delimiters);

// SplitTokens for a line that must split into exactly two tokens: returns
// how many tokens `text` splits into at `delimiter`, and the first two in
// `first` and `second`. Allocates nothing.
std::size_t SplitInTwo(std::u16string_view text, char16_t delimiter,
                       std::u16string_view& first, std::u16string_view& second);

// The position of the first `unit` in `text` at or after `from`, or npos.
std::size_t FindUnit(std::u16string_view text, char16_t unit, std::size_t from);

// The same among `count` UTF-16LE code units at `bytes`.
std::size_t FindLittleEndianUnit(const unsigned char* bytes, std::size_t count, char16_t unit,
                                 std::size_t from);

// How `a` orders against `b`, unit by unsigned unit, a text before its
// extensions: below, at or above zero, as std::u16string_view::compare.
// Inline: the loader's sort calls it some ten times a line.
inline int CompareUnits(std::u16string_view a, std::u16string_view b) {
    const std::size_t count = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    // Keys of one table often share a long start: four units a step while
    // they are the same, then a unit at a time for the first that is not.
    for (; i + 4 <= count; i += 4) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) break;
    }
    for (; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// `text` without leading and trailing space, tab, CR and LF.
std::u16string_view TrimSet(std::u16string_view text);

}  // namespace kx

#endif
