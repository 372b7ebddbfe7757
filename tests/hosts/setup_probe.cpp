// Runs the library's code in a process of its own, with the table supplied
// through the platform seam, to watch the once-only set-up.
//
//   setup_probe once THREADS TABLE KEY [OPTION...]
//       first queries from THREADS threads at once, then one more; prints
//       how often the table was looked up, each result, the data files read
//       and the size of the store. Options:
//         --exe PATH     the executable's path, as the platform gives it
//         --no-exe       the executable's path cannot be had
//         --locale NAME  each querying thread uses that locale
//         --fail-iconv   every iconv_open fails, as when memory runs out
//         --fill-crypto  LibTomCrypt's table of random sources is full
//   setup_probe unregistered   verifies before any crypto set-up
#include <dlfcn.h>
#include <iconv.h>
#include <locale.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define LTM_DESC
#include <tomcrypt.h>

#include "platform/platform.h"
#include "profile/profile_query.h"
#include "signature/signature.h"
#include "utf.h"

namespace {

std::atomic<int> g_lookups{0};
std::vector<unsigned char> g_table;
std::atomic<bool> g_fail_iconv{false};
std::string g_exe;
std::mutex g_reads_lock;
std::set<std::string> g_reads;

kx::platform::Resource CountingLoad(kx::platform::ModuleHandle, const char16_t*, unsigned,
                                    kx::platform::ResourceBytes& out) {
    ++g_lookups;
    // Widen the window in which late callers arrive during the set-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out.copy = g_table;
    return g_table.empty() ? kx::platform::Resource::kMissing : kx::platform::Resource::kFound;
}

std::u16string GivenExecutable() {
    std::u16string path;
    kxsign::Utf8ToUtf16(g_exe, path);
    return path;
}

std::u16string NoExecutable() { return {}; }

void (*g_real_read)(const char16_t*, const char16_t*, const char16_t*, char16_t*, std::size_t,
                    const std::u16string&);

void RecordingRead(const char16_t* section, const char16_t* key, const char16_t* fallback,
                   char16_t* buffer, std::size_t size, const std::u16string& path) {
    {
        std::lock_guard<std::mutex> lock(g_reads_lock);
        g_reads.insert(kxsign::Utf16ToUtf8(path));
    }
    g_real_read(section, key, fallback, buffer, size, path);
}

// Fills LibTomCrypt's table of random sources with sources of other names,
// so that registering the system one fails.
void FillPrngTable() {
    static std::deque<std::string> names;
    static std::deque<ltc_prng_descriptor> sources;
    for (int i = 0; i < 1000; ++i) {
        names.push_back("filler" + std::to_string(i));
        sources.push_back(sprng_desc);
        sources.back().name = names.back().c_str();
        if (register_prng(&sources.back()) == -1) return;
    }
}

std::string Describe(std::int32_t result, const char16_t* text) {
    std::string line = std::to_string(result);
    for (int i = 0; text[i] != 0; ++i) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%s%04X", i == 0 ? " " : ",", unsigned(text[i]));
        line += unit;
    }
    return line;
}

int Once(int threads, const char* table_path, const char* key_utf8,
         const std::vector<std::string>& options) {
    std::ifstream in(table_path, std::ios::binary);
    g_table.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    kx::platform::Calls& seam = kx::platform::Seam();
    seam.loadModuleResource = CountingLoad;
    g_real_read = seam.readIniString;
    seam.readIniString = RecordingRead;
    std::string locale_name;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--exe" && i + 1 < options.size()) {
            g_exe = options[++i];
            seam.executablePath = GivenExecutable;
        } else if (options[i] == "--no-exe") {
            seam.executablePath = NoExecutable;
        } else if (options[i] == "--locale" && i + 1 < options.size()) {
            locale_name = options[++i];
        } else if (options[i] == "--fail-iconv") {
            g_fail_iconv = true;
        } else if (options[i] == "--fill-crypto") {
            FillPrngTable();
        } else {
            std::fprintf(stderr, "setup_probe: unknown option %s\n", options[i].c_str());
            return 2;
        }
    }
    locale_t locale = nullptr;
    if (!locale_name.empty()) {
        locale = newlocale(LC_ALL_MASK, locale_name.c_str(), nullptr);
        if (locale == nullptr) {
            std::fprintf(stderr, "setup_probe: no locale %s\n", locale_name.c_str());
            return 2;
        }
    }
    const std::u16string key(key_utf8, key_utf8 + std::strlen(key_utf8));

    std::mutex m;
    std::condition_variable go;
    bool released = false;
    std::vector<std::string> results(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            if (locale != nullptr) uselocale(locale);
            {
                std::unique_lock<std::mutex> lock(m);
                go.wait(lock, [&] { return released; });
            }
            char16_t dest[64] = {u'x', 0};
            const std::int32_t r = kx::QueryProfile(key.c_str(), dest, 64);
            results[static_cast<std::size_t>(t)] = Describe(r, dest);
            if (locale != nullptr) uselocale(LC_GLOBAL_LOCALE);
        });
    }
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    go.notify_all();
    for (auto& t : pool) t.join();
    char16_t dest[64] = {u'x', 0};
    const std::int32_t again = kx::QueryProfile(key.c_str(), dest, 64);

    std::printf("lookups %d\n", g_lookups.load());
    for (const auto& r : results) std::printf("%s\n", r.c_str());
    std::printf("again %s\n", Describe(again, dest).c_str());
    for (const auto& path : g_reads) std::printf("read %s\n", path.c_str());
    std::printf("store %zu\n", kx::EntryCount(kx::Store()));
    if (locale != nullptr) freelocale(locale);
    return 0;
}

}  // namespace

// Stands in for the C library's iconv_open, which the library's code in
// this program calls: it fails on demand, as it does when memory runs out.
extern "C" iconv_t iconv_open(const char* to, const char* from) {
    if (g_fail_iconv) {
        errno = ENOMEM;
        return reinterpret_cast<iconv_t>(-1);
    }
    using Fn = iconv_t (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "iconv_open"));
    return real(to, from);
}

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "once") == 0) {
        return Once(std::atoi(argv[2]), argv[3], argv[4],
                    std::vector<std::string>(argv + 5, argv + argc));
    }
    if (argc == 2 && std::strcmp(argv[1], "unregistered") == 0) {
        const unsigned char message[] = {'v', 0};
        const std::u16string hex(256, u'0');
        std::printf("%d\n", kx::VerifyHexSignature(message, 2, hex));
        return 0;
    }
    std::fprintf(stderr, "usage: setup_probe once THREADS TABLE KEY [OPTION...] | unregistered\n");
    return 2;
}
