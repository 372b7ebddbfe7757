// kxquery's operating system on Linux: dlopen, /proc/self/exe.
#include <langinfo.h>
#include <unistd.h>

#include <climits>

#include "host_os.h"
#include "kx_library.h"

namespace kxquery {
namespace {

std::string OwnDirectory() {
    std::vector<char> path(PATH_MAX + 1, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (n <= 0) return ".";
    std::string dir(path.data(), static_cast<std::size_t>(n));
    return dir.substr(0, dir.rfind('/'));
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool NarrowArgument(const std::string& argument, std::string& narrow) {
    narrow = argument;  // already the locale's bytes
    return true;
}

std::string NarrowCodePage() {
    return std::string("the locale's character set (") + nl_langinfo(CODESET) + ")";
}

void PrepareOutput() {}

void* LoadKxprofile(const std::string& explicit_path, std::string& tried) {
    std::vector<std::string> candidates;
    if (!explicit_path.empty()) {
        candidates.push_back(explicit_path);
    } else {
        const std::string dir = OwnDirectory();
        // Beside it (a build tree), in ../lib, and in the library folder of
        // the install it came with, by the SONAME that a runtime-only install
        // (the Debian package) has: /usr/bin -> /usr/lib/<triplet>.
        candidates = {dir + "/libkxprofile.so", dir + "/../lib/libkxprofile.so",
                      dir + "/" KXQUERY_LIBDIR "/libkxprofile.so.0"};
    }
    for (const std::string& path : candidates) {
        // A name without a slash would make dlopen search the library path.
        const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
        if (void* library = KxOpenLibrary(name.c_str())) return library;
        // dlerror() names the file itself: "NAME: cannot open shared object file: ..."
        std::string why = KxOpenLibraryError();
        if (why.rfind(name + ": ", 0) == 0) why.erase(0, name.size() + 2);
        tried += (tried.empty() ? "" : "; ") + name + ": " + why;
    }
    return nullptr;
}

void* FindQuery(void* library, const std::string& name) {
    return KxFindExport(library, name.c_str());
}

}  // namespace kxquery
