// Bytes the profile store holds per entry against the bytes of its key and
// value, counted by a counting allocator.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "profile/state.h"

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

void BM_StoreBytesPerEntry(benchmark::State& state) {
    const auto key_units = static_cast<std::size_t>(state.range(0));
    const auto value_units = static_cast<std::size_t>(state.range(1));
    constexpr std::size_t kEntries = 10000;
    double held = 0;
    for (auto _ : state) {
        const long long before = g_live.load();
        kx::ProfileStore store;
        for (std::size_t i = 0; i < kEntries; ++i) {
            std::u16string key(key_units, u'k');
            for (std::size_t d = 0, n = i; d < key_units && n > 0; ++d, n /= 26) {
                key[d] = static_cast<char16_t>(u'a' + n % 26);
            }
            store.emplace(std::move(key), std::u16string(value_units, u'v'));
        }
        held = static_cast<double>(g_live.load() - before) / kEntries;
        benchmark::DoNotOptimize(store);
    }
    state.counters["held_bytes"] = held;
    state.counters["payload_bytes"] = static_cast<double>(2 * (key_units + value_units));
}
BENCHMARK(BM_StoreBytesPerEntry)->Args({6, 1})->Args({16, 40})->Args({32, 200})->Iterations(1);

}  // namespace
