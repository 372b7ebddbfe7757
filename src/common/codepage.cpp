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

std::string_view ToAnsi(std::u16string_view text, char* local, std::size_t size,
                        std::string& heap) {
    text = text.substr(0, text.find(u'\0'));
    const std::size_t bytes = platform::WideToAnsiInto(text.data(), text.size(), local, size);
    if (bytes > 0) return {local, bytes};
    heap = ToAnsi(text);
    return heap;
}

}  // namespace kx
