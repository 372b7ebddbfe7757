// The set-up's cost per table line against the crypto calls it must make
// per line, timed in the same run.
#include <benchmark/benchmark.h>

#define LTM_DESC
#include <tomcrypt.h>

#include <chrono>

#include "bench_support.h"
#include "profile/table_loader.h"
#include "signature/signature.h"

namespace {

// The floor of one line: import the key, verify, free, with the signature
// already decoded.
void BareVerify(std::size_t lines, const std::vector<unsigned char>& signature,
                benchmark::State& state) {
    static const unsigned char message[] = {'v', 0};
    const int hash = find_hash("sha1");
    const auto& key = kxbench::PublicKey();
    for (std::size_t i = 0; i < lines; ++i) {
        rsa_key rsa;
        rsa_import(key.data(), static_cast<unsigned long>(key.size()), &rsa);
        int status = 0;
        rsa_verify_hash_ex(signature.data(), static_cast<unsigned long>(signature.size()),
                           message, sizeof message, LTC_PKCS_1_PSS, hash, 0, &status, &rsa);
        rsa_free(&rsa);
        if (status != 1) state.SkipWithError("the signature did not verify");
    }
}

std::vector<unsigned char> DecodedSignature() {
    const std::string& hex = kxbench::SignatureOf(u"v");
    kx::SignatureBytes signature;
    kx::DecodeHexSignature(std::u16string(hex.begin(), hex.end()), signature);
    return {signature.bytes, signature.bytes + signature.size};
}

// Each set-up is paired with the bare calls for as many lines, timed right
// after it: a verification's cost drifts with the machine's clock by more
// than the set-up adds to it, so only a paired floor is a fair one.
void BM_SetupTable(benchmark::State& state) {
    kx::RegisterCrypto();
    const auto lines = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> table = kxbench::MakeTable(lines);
    const std::vector<unsigned char> signature = DecodedSignature();
    double bare_seconds = 0;
    for (auto _ : state) {
        kx::ProfileStore store;
        benchmark::DoNotOptimize(kx::ParseProfileTable(table.data(), table.size(), store));
        state.PauseTiming();
        if (kx::EntryCount(store) != lines) state.SkipWithError("a line did not verify");
        kx::ClearStore(store);
        const auto start = std::chrono::steady_clock::now();
        BareVerify(lines, signature, state);
        bare_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["bare_ns_per_line"] =
        bare_seconds * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(lines);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_SetupTable)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// The bare calls alone, for the outside anchor.
void BM_BareVerify(benchmark::State& state) {
    kx::RegisterCrypto();
    const std::vector<unsigned char> signature = DecodedSignature();
    for (auto _ : state) BareVerify(1000, signature, state);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BareVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
