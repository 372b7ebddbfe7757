// Query throughput by threads, against a bare map's from as many threads.
// Linked last, so that these run after the single-threaded measures and
// cannot disturb them.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bench_support.h"
#include "kxprofile.h"

namespace {

constexpr std::size_t kEntries = 10000;
const std::u16string kHit = kxbench::KeyOf(4242);

void BM_QueryThreads(benchmark::State& state) {
    kxbench::LoadLibraryState(kEntries);
    KxChar16 dest[64];
    const auto* key = reinterpret_cast<const KxChar16*>(kHit.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(KxProfileGetW(key, dest, 64));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryThreads)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_QueryThreads)->Threads(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

// The same lookup and copy in a bare map from the same number of threads,
// to tell the library's scaling from the machine's.
void BM_MapThreads(benchmark::State& state) {
    static const auto* map = [] {
        auto* m = new std::map<std::u16string, std::u16string, std::less<>>;
        for (std::size_t i = 0; i < kEntries; ++i) m->emplace(kxbench::KeyOf(i), u"v");
        return m;
    }();
    char16_t dest[64];
    for (auto _ : state) {
        const auto found = map->find(std::u16string_view(kHit.c_str()));
        found->second.copy(dest, found->second.size());
        dest[found->second.size()] = 0;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapThreads)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_MapThreads)->Threads(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

}  // namespace
