// Query latency against a bare std::map<std::u16string, std::u16string>
// find and copy over the same entries, and the narrow form against the wide
// one. Stores of 1,000, 10,000 and 20,000 entries of both table shapes;
// one key asked again and again, or every key in turn in a shuffled order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "bench_support.h"
#include "kxprofile.h"
#include "profile/state.h"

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

// The keys of a store: all of them in a shuffled order, or the middle one.
std::vector<std::u16string> QueryKeys(bool every_key) {
    const kx::ProfileStore& store = kx::Store();
    std::vector<std::u16string> keys;
    for (std::size_t i = 0; i < kx::EntryCount(store); ++i) {
        keys.emplace_back(kx::KeyAt(store, i));
    }
    if (!every_key) return {keys[keys.size() / 2]};
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

void BM_StoreHit(benchmark::State& state) {
    kxbench::UseStore(static_cast<kxbench::Shape>(state.range(0)),
                      static_cast<std::size_t>(state.range(1)));
    const std::vector<std::u16string> keys = QueryKeys(state.range(2) != 0);
    KxChar16 dest[256];
    std::size_t next = 0;
    for (auto _ : state) {
        if (KxProfileGetW(Wide(keys[next]), dest, 256) == 0) state.SkipWithError("a key missed");
        next = next + 1 == keys.size() ? 0 : next + 1;
        benchmark::ClobberMemory();
    }
}

// The same keys and values in a bare std::map, found by a ready-made key
// and copied out with a terminator.
void BM_BareMapHit(benchmark::State& state) {
    kxbench::UseStore(static_cast<kxbench::Shape>(state.range(0)),
                      static_cast<std::size_t>(state.range(1)));
    std::map<std::u16string, std::u16string> map;
    const kx::ProfileStore& store = kx::Store();
    for (std::size_t i = 0; i < kx::EntryCount(store); ++i) {
        map.emplace(kx::KeyAt(store, i), kx::ValueAt(store, i));
    }
    const std::vector<std::u16string> keys = QueryKeys(state.range(2) != 0);
    char16_t dest[256];
    std::size_t next = 0;
    for (auto _ : state) {
        const auto found = map.find(keys[next]);
        if (found == map.end()) state.SkipWithError("a key missed");
        found->second.copy(dest, found->second.size());
        dest[found->second.size()] = 0;
        next = next + 1 == keys.size() ? 0 : next + 1;
        benchmark::ClobberMemory();
    }
}

void StoreSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shape", "entries", "every_key"});
    for (int shape : {0, 1}) {
        for (int entries : {1000, 20000}) {
            for (int every_key : {0, 1}) b->Args({shape, entries, every_key});
        }
    }
}
BENCHMARK(BM_StoreHit)->Apply(StoreSizes);
BENCHMARK(BM_BareMapHit)->Apply(StoreSizes);

}  // namespace
