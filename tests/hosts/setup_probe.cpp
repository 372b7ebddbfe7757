// Runs the library's code in a process of its own, with the table supplied
// through the platform seam, to watch the once-only set-up.
//
//   setup_probe once THREADS TABLE KEY   first queries from THREADS threads at
//                                        once, then one more; prints how often
//                                        the table was looked up and each result
//   setup_probe unregistered             verifies before any crypto set-up
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "profile/profile_query.h"
#include "profile/signature.h"

namespace {

std::atomic<int> g_lookups{0};
std::vector<unsigned char> g_table;

kx::platform::Resource CountingLoad(kx::platform::ModuleHandle, const char16_t*, unsigned,
                                    std::vector<unsigned char>& out) {
    ++g_lookups;
    // Widen the window in which late callers arrive during the set-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = g_table;
    return g_table.empty() ? kx::platform::Resource::kMissing : kx::platform::Resource::kFound;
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

int Once(int threads, const char* table_path, const char* key_utf8) {
    std::ifstream in(table_path, std::ios::binary);
    g_table.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    kx::platform::Seam().loadModuleResource = CountingLoad;
    const std::u16string key(key_utf8, key_utf8 + std::strlen(key_utf8));

    std::mutex m;
    std::condition_variable go;
    bool released = false;
    std::vector<std::string> results(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(m);
                go.wait(lock, [&] { return released; });
            }
            char16_t dest[64] = {u'x', 0};
            const std::int32_t r = kx::QueryProfile(key.c_str(), dest, 64);
            results[static_cast<std::size_t>(t)] = Describe(r, dest);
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "once") == 0) {
        return Once(std::atoi(argv[2]), argv[3], argv[4]);
    }
    if (argc == 2 && std::strcmp(argv[1], "unregistered") == 0) {
        const unsigned char message[] = {'v', 0};
        const std::string hex(256, '0');
        std::printf("%d\n", kx::VerifyHexSignature(message, 2, hex.c_str()));
        return 0;
    }
    std::fprintf(stderr, "usage: setup_probe once THREADS TABLE KEY | unregistered\n");
    return 2;
}
