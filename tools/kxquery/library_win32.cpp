// Loading the DLL by path with LoadLibraryW; the version queries by their
// decorated export names, as a host that loads the DLL itself finds them.
#include "library.h"

#include <windows.h>

#include <vector>

#include "utf.h"

namespace {

std::wstring Wide(const std::string& utf8) {
    std::u16string units;
    kxsign::Utf8ToUtf16(utf8, units);
    return std::wstring(units.begin(), units.end());
}

std::string Utf8(const std::wstring& wide) {
    return kxsign::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::wstring OwnDirectory() {
    std::vector<wchar_t> path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return L".";
    std::wstring dir(path.data(), n);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

}  // namespace

void* FindQuery(const std::string& explicit_path, bool profile, bool narrow, std::string& error) {
    std::wstring path =
        explicit_path.empty() ? OwnDirectory() + L"\\kxprofile.dll" : Wide(explicit_path);
    // A full path, never a name for the loader to search for; the altered
    // search path takes what the DLL needs from its own folder.
    std::vector<wchar_t> full(32768, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                     nullptr);
    if (n > 0 && n < full.size()) path.assign(full.data(), n);
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        error = "cannot load the library:\n  " + Utf8(path) + ": error " +
                std::to_string(GetLastError());
        return nullptr;
    }
    const char* name = profile ? (narrow ? "KxProfileGetA" : "KxProfileGetW")
                               : (narrow ? "_KxVerGetA@12" : "_KxVerGetW@12");
    void* symbol = reinterpret_cast<void*>(GetProcAddress(library, name));
    if (symbol == nullptr) error = std::string("the library has no ") + name;
    return symbol;
}

// The narrow forms use the process's ANSI code page, set by the system.
void UseUsersCodePage() {}

std::string NarrowArgument(const std::string& utf8) {
    const std::wstring wide = Wide(utf8);
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n,
                            nullptr, nullptr);
    }
    return out;
}
