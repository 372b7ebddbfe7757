// Runs the benchmarks, then prints each measure as a ratio against the
// baseline timed in the same run, beside the absolute figures and target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// What Ratios needs from one benchmark. Collector fills one per plain name, and a benchmark that
// was filtered out or failed has none at all.
struct Measure {
    double ns = 0;  // real time per iteration
    // Copied out of the counters, and 0 for a benchmark that sets no throughput.
    double items_per_second = 0;
    std::map<std::string, double> counters;
};

// A run's name without its repetition count and aggregate suffix: the
// median of repeated runs stands for them.
std::string PlainName(std::string name) {
    // "BM_SetupTable/1000/repeats:3/process_time/real_time_median" becomes
    // "BM_SetupTable/1000/process_time/real_time", the form Ratios looks up.
    const std::size_t repeats = name.find("/repeats:");
    if (repeats != std::string::npos) {
        // The search starts one past the slash that opens the piece, or it would find that same
        // slash. With no later slash everything to the end goes, a "_median" stuck to the count
        // included.
        const std::size_t end = name.find('/', repeats + 1);
        name.erase(repeats, end == std::string::npos ? std::string::npos : end - repeats);
    }
    const std::string median = "_median";
    if (name.size() > median.size() &&
        name.compare(name.size() - median.size(), median.size(), median) == 0) {
        name.resize(name.size() - median.size());
    }
    return name;
}

// Prints the usual console table and keeps the numbers as they pass, so the ratios can be worked
// out once all benchmarks have run.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A benchmark that called SkipWithError leaves no measure, so its rows are left out
            // rather than built on bad times.
            if (run.error_occurred || run.iterations == 0) continue;
            // Means and deviations are dropped; plain runs pass, so a benchmark without
            // repetitions is measured too.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            Measure m;
            // The adjusted time is per iteration but in the benchmark's own unit. Dividing by the
            // multiplier gives seconds: 2.5 ms / 1e3 * 1e9 = 2.5e6 ns. Without this, benchmarks
            // declared in milliseconds could not be set against those in nanoseconds.
            m.ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                   1e9;
            for (const auto& [name, counter] : run.counters) m.counters[name] = counter.value;
            // Must follow the copy above; the lookup yields 0 when the counter is absent.
            m.items_per_second = m.counters["items_per_second"];
            // The last run under a name wins, so a median reported after its repetitions replaces
            // them.
            measures[PlainName(run.benchmark_name())] = m;
        }
    }
    std::map<std::string, Measure> measures;
};

struct Row {
    std::string what;
    double ratio;
    std::string figures;
    std::string target;
    // Decided where the row is built, since the target is only display text and the direction
    // differs: throughput has a lower bound, other targets are upper bounds, and rows for
    // information are simply true.
    bool met;
};

// The unit is chosen before rounding: 1500 prints as "1.50 us", while 999.96 still prints as
// "1000.0 ns".
std::string Figure(double ns) {
    char buffer[32];
    if (ns >= 1e6) {
        std::snprintf(buffer, sizeof buffer, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        std::snprintf(buffer, sizeof buffer, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f ns", ns);
    }
    return buffer;
}

// The first query imports the key once and then only verifies, with the
// library's patched LibTomMath: each line must cost at most this share of
// a fresh import, verification and free through the crypto as Debian's
// sources build it (first_query_host's bare calls).
constexpr double kFloorRatio = 0.90;
// Display text for the limit above. The comparison uses the number, so change both together.
constexpr const char* kFloor = "<= 0.90";
// The set-up in the benchmark's process is set against the same calls
// through the library's own crypto: what the loader adds to them.
constexpr double kLoaderRatio = 1.03;
constexpr const char* kLoader = "<= 1.03";

// Null means the benchmark did not run or failed. The pointer refers into the map, so it holds
// only while that entry stays there.
const Measure* Find(const std::map<std::string, Measure>& m, const std::string& name) {
    const auto found = m.find(name);
    return found == m.end() ? nullptr : &found->second;
}

// Builds rows in a fixed order by looking benchmarks up under their full names. A renamed
// benchmark, argument or "/real_time" suffix makes its rows vanish without an error, whereas a
// missing counter read with at() throws.
std::vector<Row> Ratios(const std::map<std::string, Measure>& m) {
    std::vector<Row> rows;
    for (const char* shape : {"1", "0"}) {
        for (int lines : {1000, 20000, 100000}) {
            const Measure* first =
                Find(m, std::string("BM_FirstQuery/shape:") + shape + "/lines:" +
                            std::to_string(lines) + "/iterations:1/real_time");
            if (!first) continue;
            // This ratio comes ready-made from the benchmark's counter, not from its iteration
            // time.
            const double ratio = first->counters.at("ratio");
            rows.push_back({std::string("first query per line, ") +
                                (shape[0] == '1' ? "mixed" : "plain") + ", " +
                                std::to_string(lines) + " lines",
                            ratio,
                            Figure(first->counters.at("query_ns_per_line")) + " vs " +
                                Figure(first->counters.at("bare_ns_per_line")) +
                                " bare crypto in fresh processes, median of " +
                                std::to_string(static_cast<int>(first->counters.at("processes"))) +
                                " queries",
                            kFloor, ratio <= kFloorRatio});
            const double warm = first->counters.at("warm_ratio");
            // The indented label refers to the row before it, so these rows must stay directly
            // after the main one.
            rows.push_back({"  the same against the crypto timed after it", warm,
                            "in the same process, warmed by the set-up", kFloor,
                            warm <= kFloorRatio});
            // An optional counter, hence find rather than at(): without it only this row is
            // dropped.
            const auto system = first->counters.find("system_ratio");
            if (system != first->counters.end()) {
                rows.push_back({"  the same against the system's shared LibTomCrypt",
                                system->second, "timed last in the same process", kFloor,
                                system->second <= kFloorRatio});
            }
        }
    }
    const Measure* bare = Find(m, "BM_BareVerify/real_time");
    // Stays 0 unless the 1000-line set-up ran. The sizes below must keep 1000 ahead of 100000,
    // which is compared with it.
    double line_1000 = 0;
    for (int lines : {10, 1000, 100000}) {
        const Measure* setup =
            Find(m, "BM_SetupTable/" + std::to_string(lines) + "/process_time/real_time");
        if (!setup) continue;
        // One iteration loads the whole table: 250 ms for 1000 lines is 250 us a line. The bare
        // counter is already per line.
        const double per_line = setup->ns / lines;
        const double bare_line = setup->counters.at("bare_ns_per_line");
        if (lines == 1000) line_1000 = per_line;
        rows.push_back({"set-up per line, " + std::to_string(lines) + " lines",
                        per_line / bare_line,
                        Figure(per_line) + " vs " + Figure(bare_line) + " bare crypto",
                        kLoader, per_line / bare_line <= kLoaderRatio});
        if (lines == 100000 && line_1000 > 0) {
            rows.push_back({"set-up per line, 100,000 vs 1,000 lines", per_line / line_1000,
                            Figure(per_line) + " vs " + Figure(line_1000), "<= 1.10",
                            per_line / line_1000 <= 1.10});
        }
    }
    for (const char* arg : {"1", "0"}) {
        const std::string kind = std::string(arg) == "1" ? "hit" : "miss";
        const Measure* wide = Find(m, std::string("BM_QueryWide/hit:") + arg);
        const Measure* map = Find(m, std::string("BM_MapBaseline/hit:") + arg);
        const Measure* narrow = Find(m, std::string("BM_QueryNarrow/hit:") + arg);
        if (wide && map) {
            rows.push_back({"wide query (" + kind + ") vs std::map", wide->ns / map->ns,
                            Figure(wide->ns) + " vs " + Figure(map->ns), "<= 1.5",
                            wide->ns / map->ns <= 1.5});
        }
        if (wide && narrow) {
            rows.push_back({"narrow vs wide query (" + kind + ")", narrow->ns / wide->ns,
                            Figure(narrow->ns) + " vs " + Figure(wide->ns), "<= 2",
                            narrow->ns / wide->ns <= 2});
        }
    }
    for (const char* shape : {"1", "0"}) {
        for (const char* entries : {"1000", "20000"}) {
            for (const char* every : {"0", "1"}) {
                // One suffix serves both lookups, so store and map are compared on the same shape,
                // size and key pattern.
                const std::string args = std::string("/shape:") + shape + "/entries:" + entries +
                                         "/every_key:" + every;
                const Measure* store = Find(m, "BM_StoreHit" + args);
                const Measure* map = Find(m, "BM_BareMapHit" + args);
                if (!store || !map) continue;
                rows.push_back({std::string("wide hit vs bare std::map, ") +
                                    (shape[0] == '1' ? "mixed" : "plain") + ", " + entries +
                                    (every[0] == '1' ? ", every key" : ", one key"),
                                store->ns / map->ns,
                                Figure(store->ns) + " vs " + Figure(map->ns), "<= 1.0",
                                store->ns / map->ns <= 1.0});
            }
        }
    }
    const Measure* one = Find(m, "BM_QueryThreads/real_time/threads:1");
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned threads : {2u, 4u, cores}) {
        const Measure* many =
            Find(m, "BM_QueryThreads/real_time/threads:" + std::to_string(threads));
        if (!one || !many || threads < 2 || (threads == cores && (cores == 2 || cores == 4))) {
            continue;
        }
        // Up to the core count; more threads than cores cannot scale.
        const double ideal = static_cast<double>(std::min(threads, cores));
        // Speed-up as a share of the ideal: 36 M/s on 4 threads against 10 M/s on one, with at
        // least 4 cores, gives 3.6 / 4 = 0.90, which meets 0.85.
        const double scale = many->items_per_second / one->items_per_second / ideal;
        char figures[96];
        std::snprintf(figures, sizeof figures, "%.1f M/s vs %.1f M/s x %u",
                      many->items_per_second / 1e6, one->items_per_second / 1e6, threads);
        rows.push_back({"throughput, " + std::to_string(threads) + " threads, per thread",
                        scale, figures, ">= 0.85", scale >= 0.85});
        // The machine's own scaling: the bare map from as many threads.
        const Measure* map_one = Find(m, "BM_MapThreads/real_time/threads:1");
        const Measure* map_many =
            Find(m, "BM_MapThreads/real_time/threads:" + std::to_string(threads));
        if (map_one && map_many) {
            const double map_scale =
                map_many->items_per_second / map_one->items_per_second / ideal;
            // The buffer can be reused because the row above copied its text into a string.
            std::snprintf(figures, sizeof figures, "bare map scales %.3f", map_scale);
            // A store scaling of 0.90 beside a map scaling of 0.95 gives 0.947: most of the loss
            // is then the machine's. It never counts as a miss.
            rows.push_back({"  the same against the bare map's scaling", scale / map_scale,
                            figures, "(machine)", true});
        }
    }
    const Measure* fallback = Find(m, "BM_FallbackQuery");
    const Measure* parts = Find(m, "BM_IniReadPlusVerify");
    if (fallback && parts) {
        rows.push_back({"fallback query vs INI read + verify", fallback->ns / parts->ns,
                        Figure(fallback->ns) + " vs " + Figure(parts->ns), "<= 1.2",
                        fallback->ns / parts->ns <= 1.2});
    }
    // Found by prefix, so new sizes get a row without a change here. Rows follow the map's text
    // order: 16/40, 32/200, then 6/1.
    for (const auto& [name, measure] : m) {
        if (name.rfind("BM_StoreBytesPerEntry/", 0) != 0) continue;
        const double held = measure.counters.at("held_bytes");
        const double payload = measure.counters.at("payload_bytes");
        char figures[96];
        std::snprintf(figures, sizeof figures, "%.0f B held for %.0f B of key and value", held,
                      payload);
        std::string args = name.substr(std::string("BM_StoreBytesPerEntry/").size());
        // The target is for the smallest entries, whose index costs the most.
        const bool smallest = args.rfind("6/1/", 0) == 0;
        rows.push_back({"store memory per entry (" + args.substr(0, args.find("/iterations")) +
                            " units)",
                        held / payload, figures, smallest ? "<= 3" : "(measured)",
                        !smallest || held / payload <= 3});
    }
    const Measure* openssl = Find(m, "BM_OpenSslVerify");
    if (openssl && bare) {
        // One iteration of BM_BareVerify makes 1000 verifications; this divisor must follow that
        // count.
        const double bare_line = bare->ns / 1000;
        rows.push_back({"LibTomCrypt vs OpenSSL, one verification", bare_line / openssl->ns,
                        Figure(bare_line) + " vs " + Figure(openssl->ns), "(anchor)", true});
    }
    return rows;
}

}  // namespace

// Runs the benchmarks chosen on the command line, then prints the ratios. A missed target shows
// only in the text: the exit status stays 0, and 1 is returned just for unrecognized arguments.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const std::vector<Row> rows = Ratios(collector.measures);
    // A filter may leave no pair to compare; then no table or verdict is printed.
    if (rows.empty()) return 0;
    // The widths repeat those of the row format below and must change with them.
    std::printf("\n%-46s %8s  %-10s %s\n", "measure", "ratio", "target", "figures");
    bool all_met = true;
    for (const Row& row : rows) {
        // The verdict was made on the unrounded ratio, so 1.0004 against "<= 1.0" prints as 1.000
        // and still shows as missed.
        std::printf("%-46s %8.3f  %-10s %s%s\n", row.what.c_str(), row.ratio, row.target.c_str(),
                    row.figures.c_str(), row.met ? "" : "   <-- missed");
        all_met = all_met && row.met;
    }
    // The verdict covers only the rows built in this run. The thread count prints as 0 where the
    // platform cannot tell it.
    std::printf("\n%s on %u hardware threads\n", all_met ? "every target met" : "a target missed",
                std::thread::hardware_concurrency());
    return 0;
}
