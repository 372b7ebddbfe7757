// UTF-8 paths and texts to the UTF-16 that Windows' calls take, and
// Windows' error codes as text: for the *_win32.cpp files.
#ifndef KXSIGN_WINDOWS_TEXT_H
#define KXSIGN_WINDOWS_TEXT_H

#include <windows.h>

#include <string>

#include "utf.h"

namespace kxsign {

inline std::wstring Wide(const std::string& utf8) {
    std::u16string units;
    if (!Utf8ToUtf16(utf8, units)) return L"";  // no such file: the call fails
    return std::wstring(units.begin(), units.end());
}

inline std::string Utf8(const std::wstring& wide) {
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

inline std::string Reason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : L"";
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : Utf8(message);
}

}  // namespace kxsign

#endif
