// kxquery's operating system on Windows: the UTF-16 command line,
// LoadLibraryW by path, GetModuleFileNameW.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include "host_os.h"
#include "kx_library.h"
#include "utf.h"

namespace kxquery {
namespace {

std::string OwnDirectory() {
    std::vector<wchar_t> path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return ".";
        if (n < path.size()) {
            std::u16string own(reinterpret_cast<const char16_t*>(path.data()), n);
            const std::size_t slash = own.find_last_of(u"\\/");
            return kxsign::Utf16ToUtf8(slash == std::u16string::npos ? u"." : own.substr(0, slash));
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(kxsign::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    LocalFree(wide);
    return out;
}

bool NarrowArgument(const std::string& argument, std::string& narrow) {
    narrow.clear();
    std::u16string wide;
    if (!kxsign::Utf8ToUtf16(argument, wide)) return false;
    if (wide.empty()) return true;
    const auto* units = reinterpret_cast<const wchar_t*>(wide.c_str());
    const int size = static_cast<int>(wide.size());
    // No best fit: "Ł" asked as "L" would ask for another key. UTF-8 takes
    // neither the flag nor the default-character check, and holds everything.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* lossy_out = utf8 ? nullptr : &lossy;
    const int n = WideCharToMultiByte(CP_ACP, flags, units, size, nullptr, 0, nullptr, lossy_out);
    if (n <= 0 || lossy) return false;
    narrow.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(CP_ACP, flags, units, size, &narrow[0], n, nullptr, nullptr) == n;
}

std::string NarrowCodePage() { return "the ANSI code page " + std::to_string(GetACP()); }

void PrepareOutput() { _setmode(_fileno(stdout), _O_BINARY); }

void* LoadKxprofile(const std::string& explicit_path, std::string& tried) {
    std::vector<std::string> candidates;
    if (!explicit_path.empty()) {
        candidates.push_back(explicit_path);
    } else {
        const std::string dir = OwnDirectory();
        candidates = {dir + "\\kxprofile.dll", dir + "\\..\\lib\\kxprofile.dll"};
    }
    for (const std::string& path : candidates) {
        // By path only: a bare name would make Windows search for it.
        const std::string name =
            path.find_first_of("\\/") == std::string::npos ? ".\\" + path : path;
        if (void* library = KxOpenLibrary(name.c_str())) return library;
        tried += (tried.empty() ? "" : "; ") + path + ": " + KxOpenLibraryError();
    }
    return nullptr;
}

void* FindQuery(void* library, const std::string& name) {
    return KxFindExport(library, name.c_str());
}

}  // namespace kxquery
