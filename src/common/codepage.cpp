/*
 * Converts text between the ANSI code page and UTF-16, folding a failed conversion into an empty
 * or null result. The forms taking a page try the caller's local buffer first and turn to the
 * allocating forms when that yields nothing, so their result points into local or heap and lasts
 * only while that storage is unchanged.
 */
#include "common/codepage.h"

#include <cstring>

#include "platform/platform.h"

namespace kx {

std::u16string ToWide(const char* text) {
    std::u16string wide;
    if (text == nullptr || *text == '\0') return wide;
    if (!platform::AnsiToWide(text, std::strlen(text), wide)) wide.clear();
    return wide;
}

std::string ToAnsi(std::u16string_view text) {
    text = text.substr(0, text.find(u'\0'));
    std::string narrow;
    if (text.empty()) return narrow;
    if (!platform::WideToAnsi(text.data(), text.size(), narrow)) narrow.clear();
    return narrow;
}

const char16_t* ToWide(platform::AnsiCodePage page, const char* text, char16_t* local,
                       std::size_t size, std::u16string& heap) {
    if (text == nullptr || *text == '\0' || size == 0) return nullptr;
    // One unit is kept back for the terminator: 256 units hold at most 255 of text.
    const std::size_t units = platform::AnsiToWideInto(page, text, local, size - 1);
    if (units > 0) {
        local[units] = u'\0';
        return local;
    }
    heap = ToWide(text);
    return heap.empty() ? nullptr : heap.c_str();
}

std::string_view ToAnsi(platform::AnsiCodePage page, std::u16string_view text, char* local,
                        std::size_t size, std::string& heap) {
    const std::size_t bytes = platform::WideToAnsiInto(page, text.data(), text.size(), local, size);
    if (bytes > 0) return {local, bytes};
    heap = ToAnsi(text);
    return heap;
}

}  // namespace kx
