#include "profile/tokens.h"

namespace kx {

std::vector<std::u16string_view> SplitTokens(std::u16string_view text,
                                             std::u16string_view delimiters) {
    // One pass over the text: searching on from each delimiter keeps the
    // split linear, however many tokens there are.
    std::vector<std::u16string_view> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(delimiters, start);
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
        std::size_t end = text.find(delimiter, start);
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
