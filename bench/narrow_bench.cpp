// The narrow query against the wide one, timed in the same run, on a table
// shaped like a host's: values of 10 to 60 units of which a third hold
// non-ASCII characters (Latin-1, the euro sign, CJK), queried round the
// whole table. The code page is the process's locale, so run it once per
// locale and table size:
//
//   LC_ALL=C.UTF-8 kxprofile_narrow_bench --entries=20000
//   LOCPATH=build/debug/tests/locales LC_ALL=en_US.CP1252 kxprofile_narrow_bench
//   LC_ALL=en_US.CP1252 wine kxprofile_narrow_bench.exe --entries=1000   (Windows)
#include <benchmark/benchmark.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kxprofile.h"
#include "platform/platform.h"
#include "profile/profile_query.h"
#include "utf.h"

namespace {

constexpr std::size_t kTexts = 30;

// Text i: 10 to 60 units; every third holds non-ASCII characters, in turn
// Latin-1 letters, euro signs and CJK ideographs, one unit in five.
std::u16string Text(std::size_t i) {
    static const char16_t kNonAscii[][3] = {{0x00E9, 0x00FC, 0x00E7}, {0x20AC, 0x20AC, 0x20AC},
                                            {0x65E5, 0x672C, 0x8A9E}};
    const std::size_t length = 10 + (i * 17) % 51;
    std::u16string text;
    for (std::size_t k = 0; k < length; ++k) {
        if (i % 3 == 0 && k % 5 == 2) {
            text.push_back(kNonAscii[(i / 3) % 3][k % 3]);
        } else {
            text.push_back(static_cast<char16_t>(u'a' + (i + k) % 26));
        }
    }
    return text;
}

bool IsAsciiText(std::size_t i) { return i % 3 != 0; }

std::size_t g_entries = 20000;
std::vector<unsigned char> g_table;

kx::platform::Resource TableResource(kx::platform::ModuleHandle, const char16_t*, unsigned,
                                     kx::platform::ResourceBytes& out) {
    out.copy = g_table;
    return kx::platform::Resource::kFound;
}

// Entry n holds text n % kTexts: few signatures to make, one verification
// a line to load.
void Load() {
    static const bool loaded = [] {
        for (std::size_t n = 0; n < g_entries; ++n) {
            const std::u16string value = Text(n % kTexts);
            const std::string& sig = kxbench::SignatureOf(value);
            kxsign::AppendUtf16le(kxbench::KeyOf(n) + u"=" + value + u"," +
                                      std::u16string(sig.begin(), sig.end()) + u"\r\n",
                                  g_table);
        }
        kx::platform::Seam().loadModuleResource = TableResource;
        kx::EnsureInitialised();
        g_table.clear();
        return true;
    }();
    (void)loaded;
}

// The keys a run asks for, in a scattered order: all of them ("mixed", a
// third non-ASCII) or those of ASCII values.
struct Keys {
    std::vector<std::u16string> wide;
    std::vector<std::string> narrow;
};

const Keys& KeysOf(bool ascii_only) {
    static std::map<bool, Keys> keys;
    Keys& k = keys[ascii_only];
    if (!k.wide.empty()) return k;
    for (std::size_t step = 0; step < g_entries; ++step) {
        const std::size_t n = step * 7919 % g_entries;
        if (ascii_only && !IsAsciiText(n % kTexts)) continue;
        k.wide.push_back(kxbench::KeyOf(n));
        k.narrow.emplace_back(k.wide.back().begin(), k.wide.back().end());
    }
    return k;
}

// Batches of wide and of narrow queries, in turn, each timed: the two share
// the machine's drift, and their ratio is the measure.
void BM_NarrowOverWide(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Load();
    const Keys& keys = KeysOf(state.range(0) != 0);
    constexpr std::size_t kBatch = 256;
    KxChar16 wide_dest[128];
    char narrow_dest[256];
    std::size_t at = 0;
    double wide_ns = 0, narrow_ns = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (std::size_t i = 0, k = at; i < kBatch; ++i, k = k + 1 == keys.wide.size() ? 0 : k + 1) {
            const auto* key = reinterpret_cast<const KxChar16*>(keys.wide[k].c_str());
            benchmark::DoNotOptimize(KxProfileGetW(key, wide_dest, 128));
            benchmark::ClobberMemory();
        }
        const Clock::time_point t1 = Clock::now();
        // Half the table away from the wide batch's keys, so that neither
        // batch finds the other's entries fresh in the cache.
        for (std::size_t i = 0, k = (at + keys.wide.size() / 2) % keys.wide.size(); i < kBatch;
             ++i, k = k + 1 == keys.wide.size() ? 0 : k + 1) {
            benchmark::DoNotOptimize(KxProfileGetA(keys.narrow[k].c_str(), narrow_dest, 256));
            benchmark::ClobberMemory();
        }
        const Clock::time_point t2 = Clock::now();
        wide_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        narrow_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
        at = (at + kBatch) % keys.wide.size();
    }
    const double queries = static_cast<double>(state.iterations()) * kBatch;
    state.counters["wide_ns"] = wide_ns / queries;
    state.counters["narrow_ns"] = narrow_ns / queries;
    state.counters["ratio"] = narrow_ns / wide_ns;
}
BENCHMARK(BM_NarrowOverWide)->ArgName("ascii")->Arg(0)->Arg(1)->Repetitions(5)
    ->ReportAggregatesOnly();

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            Median& m = medians[run.run_name.args];
            m.wide = run.counters.at("wide_ns").value;
            m.narrow = run.counters.at("narrow_ns").value;
            m.ratio = run.counters.at("ratio").value;
        }
    }
    struct Median {
        double wide = 0, narrow = 0, ratio = 0;
    };
    std::map<std::string, Median> medians;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--entries=", 10) == 0) {
            g_entries = std::strtoul(argv[i] + 10, nullptr, 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    const char* locale = std::setlocale(LC_ALL, "");
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nnarrow / wide, %zu entries, locale %s\n", g_entries, locale ? locale : "?");
    for (const auto& [name, m] : collector.medians) {
        std::printf("  %-32s %6.3f  (%.1f ns vs %.1f ns)  target <= 1.3%s\n",
                    name == "ascii:1" ? "ASCII values" : "all values, a third non-ASCII", m.ratio,
                    m.narrow, m.wide, m.ratio <= 1.3 ? "" : "   <-- missed");
    }
    return 0;
}
