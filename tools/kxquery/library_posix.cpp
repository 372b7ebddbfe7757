// Loading the library with dlopen; the narrow forms take the locale's bytes.
#include "library.h"

#include <dlfcn.h>
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

std::string OwnDirectory() {
    std::vector<char> path(PATH_MAX + 1, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (n <= 0) return ".";
    std::string dir(path.data(), static_cast<std::size_t>(n));
    return dir.substr(0, dir.rfind('/'));
}

}  // namespace

void* FindQuery(const std::string& explicit_path, bool profile, bool narrow, std::string& error) {
    std::vector<std::string> candidates;
    if (!explicit_path.empty()) {
        candidates.push_back(explicit_path);
    } else {
        const std::string dir = OwnDirectory();
        candidates = {dir + "/libkxprofile.so", dir + "/../lib/libkxprofile.so"};
    }
    void* library = nullptr;
    std::string tried;
    for (const std::string& path : candidates) {
        // A name without a slash would make dlopen search the library path.
        const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
        library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) break;
        tried += "\n  " + name + ": " + dlerror();
    }
    if (library == nullptr) {
        error = "cannot load the library:" + tried;
        return nullptr;
    }
    const char* name = profile ? (narrow ? "KxProfileGetA" : "KxProfileGetW")
                               : (narrow ? "KxVerGetA" : "KxVerGetW");
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) error = std::string("the library has no ") + name;
    return symbol;
}

void UseUsersCodePage() { setlocale(LC_ALL, ""); }

// The command line already is in the locale's character set.
std::string NarrowArgument(const std::string& utf8) { return utf8; }
