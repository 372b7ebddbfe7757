// Query latency with a 10,000-entry store against a bare ordered-map lookup
// and copy, and the narrow form against the wide one.and throughput by threads.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

#include "bench_support.h"
#include "kxprofile.h"

namespace {

constexpr std::size_t kEntries = 10000;
const std::u16string kHit = kxbench::KeyOf(4242);
const std::u16string kMiss = u"k04242x";

const KxChar16* Wide(const std::u16string& s) { return reinterpret_cast<const KxChar16*>(s.c_str()); }

void BM_QueryWide(benchmark::State& state) {
    kxbench::LoadLibraryState(kEntries);
    const std::u16string& key = state.range(0) ? kHit : kMiss;
    KxChar16 dest[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(KxProfileGetW(Wide(key), dest, 64));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_QueryWide)->ArgName("hit")->Arg(1)->Arg(0);

void BM_QueryNarrow(benchmark::State& state) {
    kxbench::LoadLibraryState(kEntries);
    const std::string key = state.range(0) ? "k04242" : "k04242x";
    char dest[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(KxProfileGetA(key.c_str(), dest, 64));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_QueryNarrow)->ArgName("hit")->Arg(1)->Arg(0);

// The floor: find in a standard ordered map of UTF-16 strings, copy out.
void BM_MapBaseline(benchmark::State& state) {
    std::map<std::u16string, std::u16string, std::less<>> map;
    for (std::size_t i = 0; i < kEntries; ++i) map.emplace(kxbench::KeyOf(i), u"v");
    const std::u16string& key = state.range(0) ? kHit : kMiss;
    char16_t dest[64];
    for (auto _ : state) {
        const auto found = map.find(std::u16string_view(key.c_str()));
        int result = 0;
        if (found != map.end()) {
            found->second.copy(dest, found->second.size());
            dest[found->second.size()] = 0;
            result = static_cast<int>(found->second.size() * 2);
        }
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MapBaseline)->ArgName("hit")->Arg(1)->Arg(0);

}  // namespace
