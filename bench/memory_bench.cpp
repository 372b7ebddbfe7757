// Bytes the profile store holds per entry against the bytes of its key and
// value, counted by a counting allocator, for a store the loader filled
// from a signed table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench_support.h"
#include "profile/table_loader.h"
#include "signature/signature.h"
#include "utf.h"

namespace {

std::atomic<long long> g_live{0};
constexpr std::size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

}  // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    g_live += static_cast<long long>(size);
    return block + kHeader;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    g_live -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// A table of distinct keys of `key_units` units, all with one value of
// `value_units` units, so that it costs one signature to make.
std::vector<unsigned char> SizedTable(std::size_t entries, std::size_t key_units,
                                      std::size_t value_units) {
    const std::u16string value(value_units, u'v');
    const std::string& sig = kxbench::SignatureOf(value);
    std::vector<unsigned char> table;
    for (std::size_t i = 0; i < entries; ++i) {
        // i in base 26, all digits written, so that every key differs.
        std::u16string key(key_units, u'a');
        for (std::size_t d = 0, n = i; d < key_units; ++d, n /= 26) {
            key[d] = static_cast<char16_t>(u'a' + n % 26);
        }
        kxsign::AppendUtf16le(key + u"=" + value + u"," + std::u16string(sig.begin(), sig.end()) +
                                  u"\r\n",
                              table);
    }
    return table;
}

void BM_StoreBytesPerEntry(benchmark::State& state) {
    kx::RegisterCrypto();
    const auto key_units = static_cast<std::size_t>(state.range(0));
    const auto value_units = static_cast<std::size_t>(state.range(1));
    constexpr std::size_t kEntries = 10000;
    const std::vector<unsigned char> table = SizedTable(kEntries, key_units, value_units);
    double held = 0;
    for (auto _ : state) {
        const long long before = g_live.load();
        kx::ProfileStore store;
        if (kx::ParseProfileTable(table.data(), table.size(), store) != kEntries) {
            state.SkipWithError("a line did not verify");
        }
        // What stays once the loader's temporaries are gone.
        held = static_cast<double>(g_live.load() - before) / kEntries;
        benchmark::DoNotOptimize(store);
    }
    state.counters["held_bytes"] = held;
    state.counters["payload_bytes"] = static_cast<double>(2 * (key_units + value_units));
}
BENCHMARK(BM_StoreBytesPerEntry)->Args({6, 1})->Args({16, 40})->Args({32, 200})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
