#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define KXFUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KXFUZZ_LSAN 1
#endif
#endif
#ifdef KXFUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace kxfuzz {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Where the test locales are: LOCPATH, or the build tree's folder, made
// with the tests' script the first time (into a private folder renamed into
// place, so that targets starting at once do not make them over each other).
std::string LocaleFolder() {
    if (const char* set = std::getenv("LOCPATH"); set != nullptr && *set != '\0') return set;
    const std::string folder = KXFUZZ_LOCALE_DIR;
    if (Exists(folder + "/.stamp")) return folder;
    const std::string work = folder + ".tmp." + std::to_string(getpid());
    const std::string command = "sh " + Quoted(KXFUZZ_MAKE_LOCALES) + " " + Quoted(work);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "fuzz: some test locales could not be made; they are skipped\n");
    }
    if (rename(work.c_str(), folder.c_str()) == 0) return folder;
    if (Exists(folder + "/.stamp")) {
        if (std::system(("rm -rf " + Quoted(work)).c_str()) != 0) {
            std::fprintf(stderr, "fuzz: %s could not be removed\n", work.c_str());
        }
        return folder;
    }
    return work;
}

}  // namespace

void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "INVARIANT FAILED at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

const std::vector<Locale>& Locales() {
    // Never freed: the handles live as long as the process.
    static const std::vector<Locale>* const locales = [] {
#ifdef KXFUZZ_LSAN
        // glibc's newlocale leaks its copy of LOCPATH; not ours to report.
        __lsan::ScopedDisabler not_leaks;
#endif
        auto* list = new std::vector<Locale>;
        // C and C.UTF-8 come from the system, before LOCPATH is pointed
        // at the test locales.
        for (const char* name : {"C", "C.UTF-8"}) {
            if (locale_t l = newlocale(LC_ALL_MASK, name, nullptr)) list->push_back({name, l});
        }
        const std::string folder = LocaleFolder();
        setenv("LOCPATH", folder.c_str(), 1);
        for (const char* name :
             {"en_US.CP1252", "ru_RU.CP1251", "ja_JP.WINDOWS-31J", "zh_CN.GBK", "zh_CN.GB18030",
              "ja_JP.EUC-JP"}) {
            if (locale_t l = newlocale(LC_ALL_MASK, name, nullptr)) {
                list->push_back({name, l});
            } else {
                std::fprintf(stderr, "fuzz: locale %s is missing; skipped\n", name);
            }
        }
        return list;
    }();
    return *locales;
}

}  // namespace kxfuzz
