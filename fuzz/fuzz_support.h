// Shared pieces of the fuzz targets: invariant checks that abort with a
// message, and the locales the code-page paths are run under.
#ifndef KXPROFILE_FUZZ_SUPPORT_H
#define KXPROFILE_FUZZ_SUPPORT_H

#include <locale.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kxfuzz {

[[noreturn]] void Fail(const char* file, int line, const char* what);

// Always on, whatever NDEBUG says.
#define KXFUZZ_CHECK(cond) \
    ((cond) ? static_cast<void>(0) : ::kxfuzz::Fail(__FILE__, __LINE__, #cond))

struct Locale {
    std::string name;
    locale_t handle;
};

// "C", C.UTF-8 and the test locales (CP1252, CP1251, WINDOWS-31J, GBK, and
// GB18030 and EUC-JP, which go through iconv) that could be had: from LOCPATH when it is set, otherwise made once with
// tests/make_locales.sh into a folder of the build tree. Missing ones are
// left out. Made on first call; not thread-safe.
const std::vector<Locale>& Locales();

// Selects `locale` for the calling thread until the object goes.
class ScopedLocale {
public:
    explicit ScopedLocale(const Locale& locale) : previous_(uselocale(locale.handle)) {}
    ~ScopedLocale() { uselocale(previous_); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace kxfuzz

#endif
