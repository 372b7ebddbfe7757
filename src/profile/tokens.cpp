#include "profile/tokens.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace kx {

namespace {

// The first of `count` 16-bit units stored at `units` at or after `from`
// whose two bytes are `sought`, or npos. Four units at a time in a 64-bit
// word: the set-up scans every line of the table for three delimiters, and
// a line is long (its signature alone is 256 units), so that a unit at a
// time the scans cost about a percent of the set-up beside the crypto. Each
// 16-bit lane of the word is one unit's two bytes, in either byte order; a
// lane of `x` is zero where they are `sought`, and the test below is
// non-zero exactly when some lane is.
std::size_t FindUnitBytes(const unsigned char* units, std::size_t count,
                          const unsigned char sought[2], std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0001000100010001u;
    constexpr std::uint64_t kHighs = 0x8000800080008000u;
    const unsigned char four[8] = {sought[0], sought[1], sought[0], sought[1],
                                   sought[0], sought[1], sought[0], sought[1]};
    std::uint64_t pattern;
    std::memcpy(&pattern, four, sizeof pattern);
    std::size_t i = from;
#if defined(__SSE2__)
    // Where the processor has SSE2 (every x86-64 does), sixteen units a step
    // in two registers, compared lane by lane with the sought bytes as
    // stored: half the words' instructions, on every unit of every line. A
    // lane that matches sets two bits of its register's mask, the first at
    // twice the unit's place.
    const __m128i want = _mm_set1_epi16(static_cast<short>(sought[0] | sought[1] << 8));
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i + 16));
        const unsigned in_a = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, want)));
        const unsigned in_b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(b, want)));
        if (in_a != 0) return i + static_cast<std::size_t>(__builtin_ctz(in_a)) / 2;
        if (in_b != 0) return i + 8 + static_cast<std::size_t>(__builtin_ctz(in_b)) / 2;
    }
#endif
    // Two words a step halve the loop's own cost; the step that holds the
    // unit is searched again four units and then one unit at a time.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t words[2];
        std::memcpy(words, units + 2 * i, sizeof words);
        const std::uint64_t x = words[0] ^ pattern;
        const std::uint64_t y = words[1] ^ pattern;
        if (((((x - kOnes) & ~x) | ((y - kOnes) & ~y)) & kHighs) != 0) break;
    }
    for (; i + 4 <= count; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + 2 * i, sizeof word);
        const std::uint64_t x = word ^ pattern;
        if (((x - kOnes) & ~x & kHighs) != 0) break;
    }
    for (; i < count; ++i) {
        if (units[2 * i] == sought[0] && units[2 * i + 1] == sought[1]) return i;
    }
    return std::u16string_view::npos;
}

}  // namespace

std::size_t FindUnit(std::u16string_view text, char16_t unit, std::size_t from) {
    unsigned char sought[2];
    std::memcpy(sought, &unit, sizeof sought);
    return FindUnitBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sought,
                         from);
}

std::size_t FindLittleEndianUnit(const unsigned char* bytes, std::size_t count, char16_t unit,
                                 std::size_t from) {
    const unsigned char sought[2] = {static_cast<unsigned char>(unit & 0xFF),
                                     static_cast<unsigned char>(unit >> 8)};
    return FindUnitBytes(bytes, count, sought, from);
}

std::vector<std::u16string_view> SplitTokens(std::u16string_view text,
                                             std::u16string_view delimiters) {
    // One pass over the text: searching on from each delimiter keeps the
    // split linear, however many tokens there are.
    std::vector<std::u16string_view> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        // The table's splits all have one delimiter; find() scans for it
        // without trying each delimiter at every position.
        std::size_t end = delimiters.size() == 1 ? FindUnit(text, delimiters[0], start)
                                                 : text.find_first_of(delimiters, start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > start) tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

std::size_t SplitInTwo(std::u16string_view text, char16_t delimiter,
                       std::u16string_view& first, std::u16string_view& second) {
    std::u16string_view* slots[] = {&first, &second};
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = FindUnit(text, delimiter, start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > start) {
            if (count < 2) *slots[count] = text.substr(start, end - start);
            ++count;
        }
        start = end + 1;
    }
    return count;
}

std::u16string_view TrimSet(std::u16string_view text) {
    constexpr std::u16string_view kWhitespace = u" \t\r\n";
    const std::size_t last = text.find_last_not_of(kWhitespace);
    if (last == std::u16string_view::npos) return {};
    const std::size_t first = text.find_first_not_of(kWhitespace);
    return text.substr(first, last + 1 - first);
}

}  // namespace kx
