// The set-up's cost per table line against the crypto calls it must make
// per line, timed in the same run.
#include <benchmark/benchmark.h>

#define LTM_DESC
#include <tomcrypt.h>

#include "bench_support.h"
#include "profile/signature.h"
#include "profile/table_loader.h"

namespace {

void BM_SetupTable(benchmark::State& state) {
    kx::RegisterCrypto();
    const auto lines = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> table = kxbench::MakeTable(lines);
    for (auto _ : state) {
        kx::ProfileStore store;
        benchmark::DoNotOptimize(kx::ParseProfileTable(table.data(), table.size(), store));
        state.PauseTiming();
        if (store.size() != lines) state.SkipWithError("a line did not verify");
        store = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
}
// Repeated, and compared by their medians: a verification's cost drifts
// with the machine's clock by more than the set-up adds to it.
BENCHMARK(BM_SetupTable)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// The floor: import the key, verify, free, once a line, with the signature
// already decoded.
void BM_BareVerify(benchmark::State& state) {
    kx::RegisterCrypto();
    const auto lines = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> signature;
    kx::DecodeHexSignature(kxbench::SignatureOf(u"v").c_str(), signature);
    const unsigned char message[] = {'v', 0};
    const int hash = find_hash("sha1");
    const auto& key = kxbench::PublicKey();
    for (auto _ : state) {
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
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_BareVerify)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
