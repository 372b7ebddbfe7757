// Peak memory of one version query on a kxver.data of 1 MB, 100 MB and
// 1 GB, each in a fresh process, against a fresh process that makes no
// query. The file is written beside the benchmark program (the host
// directory of its version queries) and removed afterwards. Target: less
// than 16 MiB above the baseline at every size, in time linear in the size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kxprofile.h"

namespace {

long PeakKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A child started by the benchmark below makes one query (or none), prints
// its peak memory and ends before any benchmark runs.
[[maybe_unused]] const bool g_child = [] {
    const char* mode = std::getenv("KX_BENCH_INI_CHILD");
    if (mode == nullptr) return false;
    if (std::strcmp(mode, "query") == 0) {
        static KxChar16 value[2048];
        const int32_t result = KxVerGetW(u"App", value, 2048);
        if (result != 10) std::fprintf(stderr, "unexpected result %d\n", static_cast<int>(result));
    }
    std::printf("%ld\n", PeakKib());
    std::fflush(stdout);
    std::_Exit(0);
}();

std::string SelfPath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

long ChildPeakKib(const std::string& self, const char* mode) {
    const std::string command = std::string("KX_BENCH_INI_CHILD=") + mode + " '" + self + "'";
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    long kib = -1;
    if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    pclose(child);
    return kib;
}

// Many ordinary lines in another section, then the version at the end.
bool WriteVersionFile(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[Other]\r\n";
    std::string block;
    for (int i = 0; block.size() < (std::size_t{1} << 20); ++i) {
        block += "key" + std::to_string(i) + "=a value of some length, as files have\r\n";
    }
    for (std::size_t written = 0; written + block.size() <= bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out << "[App]\r\nver=2.1.0\r\n";
    return out.good();
}

void BM_VersionQueryPeakMemory(benchmark::State& state) {
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    const std::string self = SelfPath();
    const std::string file = self.substr(0, self.rfind('/') + 1) + "kxver.data";
    if (!WriteVersionFile(file, megabytes * 1000 * 1000)) {
        std::remove(file.c_str());
        state.SkipWithError("cannot write kxver.data beside the benchmark");
        return;
    }
    const long baseline = ChildPeakKib(self, "none");
    long peak = -1;
    for (auto _ : state) peak = ChildPeakKib(self, "query");
    std::remove(file.c_str());
    if (baseline < 0 || peak < 0) {
        state.SkipWithError("the child process printed no peak");
        return;
    }
    state.counters["baseline_kib"] = static_cast<double>(baseline);
    state.counters["peak_kib"] = static_cast<double>(peak);
    state.counters["extra_mib"] = static_cast<double>(peak - baseline) / 1024.0;
    state.counters["target_mib"] = 16;
}
BENCHMARK(BM_VersionQueryPeakMemory)
    ->ArgName("MB")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
