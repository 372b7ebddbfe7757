// Writes the seed corpus of the embedding fuzzer: the crafted hostile images
// and copies of real libraries the build made.
//   make_embed_seeds OUTDIR ELF_LIBRARY [LIBRARY...]
// ELF_LIBRARY is also the base of the crafted ELF cases; missing extra
// LIBRARY files are skipped (a build may not have made them).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "crafted_images.h"

namespace {

bool Read(const std::string& path, kxcraft::Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool Write(const std::string& path, const kxcraft::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_embed_seeds OUTDIR ELF_LIBRARY [LIBRARY...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    kxcraft::Bytes elf;
    if (!Read(argv[2], elf)) {
        std::fprintf(stderr, "make_embed_seeds: cannot read %s\n", argv[2]);
        return 1;
    }
    bool ok = Write(dir + "/real-" + BaseName(argv[2]), elf);
    for (int i = 3; i < argc; ++i) {
        kxcraft::Bytes bytes;
        if (Read(argv[i], bytes)) ok = Write(dir + "/real-" + BaseName(argv[i]), bytes) && ok;
    }
    for (const auto& [name, bytes] : kxcraft::AllCases(elf)) ok = Write(dir + "/" + name, bytes) && ok;
    if (!ok) std::fprintf(stderr, "make_embed_seeds: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
