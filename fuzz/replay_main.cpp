// Runs a fuzz target's LLVMFuzzerTestOneInput over files and directories
// named on the command line, for builds without libFuzzer. Options that
// start with '-' (libFuzzer's) are ignored; names starting with '.' inside a
// directory are skipped.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out.clear();
    std::uint8_t chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

void Collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: cannot stat %s\n", path.c_str());
        files.push_back(path);  // reported as unreadable below
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) Collect(path + "/" + name, files);
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        Collect(argv[i], files);
    }
    int failures = 0;
    std::vector<std::uint8_t> data;
    for (const std::string& file : files) {
        if (!ReadFile(file, data)) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            ++failures;
            continue;
        }
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), data.size());
        // A copy of exactly the input's size, so that overreads are caught
        // by a sanitizer as they would be under libFuzzer.
        static const std::uint8_t kNone = 0;
        std::vector<std::uint8_t> exact(data);
        LLVMFuzzerTestOneInput(exact.empty() ? &kNone : exact.data(), exact.size());
    }
    std::fprintf(stderr, "replay: %zu inputs, %d unreadable\n", files.size(), failures);
    return failures == 0 ? 0 : 1;
}
