// kxquery: a small host program that loads kxprofile and queries it, for
// people trying a library out and for scripts.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kxprofile.h"
#include "utf.h"

namespace {

using QueryFn = int32_t(KXPROFILE_API*)(const KxChar16*, KxChar16*, int32_t);

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kxquery [--library PATH] [--hex] profile KEY...\n\n"
                 "Loads the kxprofile library (by default the one beside kxquery, or in\n"
                 "../lib) and prints, for each KEY, the result and the value handed out.\n"
                 "  --library PATH  the library file to load\n"
                 "  --hex           show the value as UTF-16 code units in hex\n");
}

std::string OwnDirectory() {
    std::vector<char> path(PATH_MAX + 1, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (n <= 0) return ".";
    std::string dir(path.data(), static_cast<std::size_t>(n));
    return dir.substr(0, dir.rfind('/'));
}

void* LoadLibrary(const std::string& explicit_path, std::string& tried) {
    std::vector<std::string> candidates;
    if (!explicit_path.empty()) {
        candidates.push_back(explicit_path);
    } else {
        const std::string dir = OwnDirectory();
        candidates = {dir + "/libkxprofile.so", dir + "/../lib/libkxprofile.so"};
    }
    for (const std::string& path : candidates) {
        // A name without a slash would make dlopen search the library path.
        const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
        if (void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
        tried += "\n  " + name + ": " + dlerror();
    }
    return nullptr;
}

std::string Show(std::u16string_view text, bool hex) {
    if (!hex) return kxsign::Utf16ToUtf8(text);
    std::string out;
    for (char16_t unit : text) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", unsigned(unit));
        out += buffer;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library_path;
    bool hex = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return 0;
        } else if (option == "--library" && i + 1 < argc) {
            library_path = argv[++i];
        } else if (option == "--hex") {
            hex = true;
        } else {
            Usage(stderr);
            return 1;
        }
    }
    if (i + 1 >= argc || std::strcmp(argv[i], "profile") != 0) {
        Usage(stderr);
        return 1;
    }
    std::string tried;
    void* library = LoadLibrary(library_path, tried);
    if (library == nullptr) {
        std::fprintf(stderr, "kxquery: cannot load the library:%s\n", tried.c_str());
        return 1;
    }
    const auto query = reinterpret_cast<QueryFn>(dlsym(library, "KxProfileGetW"));
    if (query == nullptr) {
        std::fprintf(stderr, "kxquery: the library has no KxProfileGetW\n");
        return 1;
    }
    for (++i; i < argc; ++i) {
        std::u16string key;
        if (!kxsign::Utf8ToUtf16(argv[i], key)) {
            std::fprintf(stderr, "kxquery: key is not valid UTF-8: %s\n", argv[i]);
            return 1;
        }
        const auto* wide_key = reinterpret_cast<const KxChar16*>(key.c_str());
        int32_t result = query(wide_key, nullptr, 0);
        std::u16string value;
        if (result > 0) {
            // Asked for the size first; a value is handed out whole or not at all.
            std::vector<char16_t> buffer(static_cast<std::size_t>(result) / 2 + 1, u'\0');
            result = query(wide_key, reinterpret_cast<KxChar16*>(buffer.data()),
                           static_cast<int32_t>(buffer.size()));
            value = buffer.data();
        }
        std::printf("%s\t%d\t%s\n", argv[i], static_cast<int>(result), Show(value, hex).c_str());
    }
    return 0;
}
