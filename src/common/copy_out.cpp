/*
 * Copies a text with its terminator whole or not at all; the wide form reports the full size
 * whether or not the copy was made.
 */
#include "common/copy_out.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

template <typename Char>
bool CopyWithTerminator(std::basic_string_view<Char> text, Char* dest,
                        std::int32_t capacity) {
    if (dest == nullptr || capacity <= 0) return false;
    // Equality is refused too, as the terminator needs a place: capacity 4 takes at most 3.
    if (text.size() >= static_cast<std::size_t>(capacity)) return false;
    std::copy(text.begin(), text.end(), dest);
    dest[text.size()] = Char(0);
    return true;
}

}  // namespace

void ClearDestination(char16_t* dest, std::int32_t capacity) {
    if (dest != nullptr && capacity > 0) dest[0] = u'\0';
}

void ClearDestination(char* dest, std::int32_t capacity) {
    if (dest != nullptr && capacity > 0) dest[0] = '\0';
}

std::int32_t ByteLengthResult(std::u16string_view text) {
    // 1073741823 units, which double to 2147483646 and still fit.
    constexpr std::size_t kMaxUnits = std::numeric_limits<std::int32_t>::max() / 2;
    return text.size() > kMaxUnits ? 0 : static_cast<std::int32_t>(text.size() * 2);
}

std::int32_t CopyOut(std::u16string_view text, char16_t* dest,
                     std::int32_t capacity) {
    const std::int32_t result = ByteLengthResult(text);
    if (result == 0 && !text.empty()) return 0;  // too long to tell its size
    // The copy ends at the first U+0000 but the result counts past it: four units with U+0000
    // third copy two and return 8.
    CopyWithTerminator(text.substr(0, text.find(u'\0')), dest, capacity);
    return result;
}

bool CopyOut(std::string_view text, char* dest, std::int32_t capacity) {
    return CopyWithTerminator(text, dest, capacity);
}

}  // namespace kx
