// The first profile query as a host meets it: a fresh process loads the
// library carrying a table and times its first KxProfileGetW, then the bare
// crypto calls for the same lines (first_query_host); fresh processes on
// either side time the bare calls alone, as their first work. Each query
// gives its ratio to those fresh bare calls, and to the ones timed after it
// in its own process, whose code and caches the set-up has warmed; medians
// over several queries are reported. All of them run on one processor.
// Where the system has a shared LibTomCrypt, each query is also set against
// the same calls through it, timed last in the query's process, as a host
// that links it would time them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "elf_embed.h"
#include "host_platform.h"
#include "pe_embed.h"
#include "platform/elf_resource.h"
#include "table_shapes.h"
#include "utf.h"

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A copy of the benchmarks' library carrying the table, in a folder of its
// own, under the library's own file name.
std::string LibraryWithTable(kxbench::Shape shape, std::size_t lines, std::string& error) {
    const std::filesystem::path built(KX_BENCH_LIBRARY);
    std::ifstream in(built, std::ios::binary);
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const std::vector<unsigned char>& table = kxbench::ShapedTable(shape, lines);
    std::vector<unsigned char> out;
    const bool embedded =
        kxsign::LooksLikePe(image)
            ? kxsign::EmbedPeResource(image, u"KXDATA", 2012, table, out, error)
            : kxsign::EmbedElfSection(image, kx::platform::ElfResourceSectionName(u"KXDATA", 2012),
                                      table, out, error);
    if (!embedded) return "";
    const std::filesystem::path dir = std::filesystem::path(KX_BENCH_CACHE_DIR) /
                                      (std::string(kxbench::ShapeName(shape)) + "-" +
                                       std::to_string(lines));
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / built.filename();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return path.string();
}

void BM_FirstQuery(benchmark::State& state) {
    const auto shape = static_cast<kxbench::Shape>(state.range(0));
    const auto lines = static_cast<std::size_t>(state.range(1));
    std::string error;
    const std::string library = LibraryWithTable(shape, lines, error);
    if (library.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string table = kxbench::ShapedTablePath(shape, lines);
    const std::string key = kxsign::Utf16ToUtf8(kxbench::ShapedKey(shape, lines / 2));
    const std::string result = library + ".result";
    // Enough processes for a median that a stray one cannot move.
    const int processes = lines >= 100000 ? 3 : lines >= 20000 ? 5 : 15;
    // Runs the host in one mode: its query and bare times, or false.
    auto run = [&](const char* mode, double& query, double& bare, double& system) {
        std::filesystem::remove(result);
        const int status = kxbench::RunProgram(
            {KX_BENCH_HOST, mode, library, table, KX_BENCH_PUBLIC_KEY, key, result});
        double counted = 0;
        std::ifstream in(result);
        return status == 0 && (in >> query >> bare >> counted >> system) &&
               counted == static_cast<double>(lines);
    };
    // Fresh bare processes bracket each first query, B Q B Q ... B: each
    // query is set against the mean of the two beside it, which cancels the
    // drift of a shared machine's speed between processes.
    std::vector<double> ratios, warm_ratios, system_ratios, query_ns, bare_ns;
    kxbench::PinToCurrentProcessor();
    struct Unpin {
        ~Unpin() { kxbench::UnpinProcessor(); }
    } unpin;
    for (auto _ : state) {
        double unused = 0, bare_before = 0;
        if (!run("bare", unused, bare_before, unused)) {
            state.SkipWithError("the first-query host failed");
            return;
        }
        for (int p = 0; p < processes; ++p) {
            double query = 0, bare_after = 0, bare_next = 0, system = 0;
            if (!run("query", query, bare_after, system) ||
                !run("bare", unused, bare_next, unused)) {
                state.SkipWithError("the first-query host failed");
                return;
            }
            const double bare_fresh = (bare_before + bare_next) / 2;
            ratios.push_back(query / bare_fresh);
            warm_ratios.push_back(query / bare_after);
            if (system > 0) system_ratios.push_back(query / system);
            query_ns.push_back(query / static_cast<double>(lines));
            bare_ns.push_back(bare_fresh / static_cast<double>(lines));
            bare_before = bare_next;
        }
    }
    state.counters["ratio"] = Median(ratios);
    state.counters["warm_ratio"] = Median(warm_ratios);
    if (!system_ratios.empty()) state.counters["system_ratio"] = Median(system_ratios);
    state.counters["query_ns_per_line"] = Median(query_ns);
    state.counters["bare_ns_per_line"] = Median(bare_ns);
    state.counters["processes"] = processes;
}
BENCHMARK(BM_FirstQuery)
    ->ArgNames({"shape", "lines"})
    ->ArgsProduct({{static_cast<int>(kxbench::Shape::kMixed), static_cast<int>(kxbench::Shape::kPlain)},
                   {1000, 20000, 100000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
