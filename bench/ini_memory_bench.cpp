// Peak memory and time of one version query on a kxver.data of 1 MB,
// 100 MB and 1 GB, each in a fresh process, against a fresh process that
// makes no query, for files of ordinary ASCII lines and for files of bytes
// that do not decode in the locale (81 40 pairs, lone lead bytes and random
// bytes in C.UTF-8, FD 40 pairs in WINDOWS-31J where LOCPATH has that
// locale, one endless line). The library reads data files up to 64 MiB, so
// its queries on the two larger files report the refusal; the INI reader
// itself, called with no limit, reads every size through. The file is
// written beside the benchmark program (the host directory of its version
// queries) and removed afterwards. Targets: less than 16 MiB above the
// baseline at every size, and each kind within a small factor of the
// ASCII file's time at the same size (time_ratio, against the ASCII run of
// this same run).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "kxprofile.h"
#include "platform/posix_ini.h"

namespace {

long PeakKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A child started by the benchmark below makes one query (or none), prints
// its peak memory and the query's result, and ends before any benchmark
// runs. "query" asks the library; "reader" the INI reader with no limit.
[[maybe_unused]] const bool g_child = [] {
    const char* mode = std::getenv("KX_BENCH_INI_CHILD");
    if (mode == nullptr) return false;
    std::setlocale(LC_ALL, "");
    long result = 0;
    if (std::strcmp(mode, "query") == 0) {
        static KxChar16 value[2048];
        result = KxVerGetW(u"App", value, 2048);
    } else if (std::strcmp(mode, "reader") == 0) {
        const char* file = std::getenv("KX_BENCH_INI_FILE");
        const auto read = kx::platform::posix::ReadIniValue(
            file != nullptr ? file : "", u"App", u"ver", u"", 2048,
            kx::platform::posix::kIniChunkBytes, UINT64_MAX);
        result = static_cast<long>(read.count);
    }
    std::printf("%ld %ld\n", PeakKib(), result);
    std::fflush(stdout);
    std::_Exit(0);
}();

std::string SelfPath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

struct Child {
    long peak_kib = -1;
    long result = -1;
    double seconds = 0;
};

Child RunChild(const std::string& self, const char* mode, const std::string& locale,
               const std::string& file) {
    const std::string command = "LC_ALL='" + locale + "' KX_BENCH_INI_FILE='" + file +
                                "' KX_BENCH_INI_CHILD=" + mode + " '" + self + "'";
    Child c;
    const auto start = std::chrono::steady_clock::now();
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return c;
    if (std::fscanf(child, "%ld %ld", &c.peak_kib, &c.result) != 2) c.peak_kib = -1;
    pclose(child);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return c;
}

enum Kind { kAscii, kPairs, kLeads, kRandom, kEndless, kShiftJisPairs };

const char* KindName(int kind) {
    static const char* const kNames[] = {"ascii lines", "81 40 pairs, UTF-8",
                                         "lone C3, UTF-8", "random bytes, UTF-8",
                                         "one endless line of 81 40, UTF-8",
                                         "FD 40 pairs, WINDOWS-31J"};
    return kNames[kind];
}

// A kind's file: its bytes, then the version at the end (for the endless
// line, the version line itself never ends).
bool WriteVersionFile(const std::string& path, int kind, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << (kind == kEndless ? "[App]\r\nver=" : "[Other]\r\n");
    std::string block;
    std::uint32_t state = 20270103;
    for (int i = 0; block.size() < (std::size_t{1} << 20); ++i) {
        switch (kind) {
            case kAscii: block += "key" + std::to_string(i) + "=a value of some length, as files have\r\n"; break;
            case kPairs: case kEndless: block += "\x81\x40"; break;
            case kLeads: block += '\xC3'; break;
            case kShiftJisPairs: block += "\xFD\x40"; break;
            default:
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                block += static_cast<char>(state >> 24);
        }
    }
    for (std::size_t written = 0; written + block.size() <= bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (kind != kEndless) out << "\r\n[App]\r\nver=2.1.0\r\n";
    return out.good();
}

// The ASCII file's query time at each size and mode, from this run: the
// kinds are registered after it.
std::map<std::pair<long, int>, double>& AsciiSeconds() {
    static std::map<std::pair<long, int>, double> seconds;
    return seconds;
}

void BM_VersionQueryPeakMemory(benchmark::State& state) {
    const long megabytes = static_cast<long>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const bool reader = state.range(2) != 0;
    const std::string locale = kind == kShiftJisPairs ? "ja_JP.WINDOWS-31J" : "C.UTF-8";
    state.SetLabel(std::string(KindName(kind)) + (reader ? ", the reader without a limit" : ", the library"));
    if (kind == kShiftJisPairs && std::setlocale(LC_ALL, locale.c_str()) == nullptr) {
        state.SkipWithError("no locale ja_JP.WINDOWS-31J: run with LOCPATH=build/release/locales");
        return;
    }
    std::setlocale(LC_ALL, "C");
    const std::string self = SelfPath();
    const std::string file = self.substr(0, self.rfind('/') + 1) + "kxver.data";
    if (!WriteVersionFile(file, kind, static_cast<std::size_t>(megabytes) * 1000 * 1000)) {
        std::remove(file.c_str());
        state.SkipWithError("cannot write kxver.data beside the benchmark");
        return;
    }
    const Child baseline = RunChild(self, "none", locale, file);
    Child query;
    for (auto _ : state) query = RunChild(self, reader ? "reader" : "query", locale, file);
    std::remove(file.c_str());
    if (baseline.peak_kib < 0 || query.peak_kib < 0) {
        state.SkipWithError("the child process printed no peak");
        return;
    }
    const double seconds = std::max(query.seconds - baseline.seconds, 1e-6);
    if (kind == kAscii) AsciiSeconds()[{megabytes, reader}] = seconds;
    const auto ascii = AsciiSeconds().find({megabytes, reader});
    state.counters["baseline_kib"] = static_cast<double>(baseline.peak_kib);
    state.counters["peak_kib"] = static_cast<double>(query.peak_kib);
    state.counters["extra_mib"] = static_cast<double>(query.peak_kib - baseline.peak_kib) / 1024.0;
    state.counters["target_mib"] = 16;
    state.counters["query_ms"] = seconds * 1000;
    state.counters["result"] = static_cast<double>(query.result);
    if (ascii != AsciiSeconds().end()) state.counters["time_ratio"] = seconds / ascii->second;
}
BENCHMARK(BM_VersionQueryPeakMemory)
    ->ArgNames({"MB", "kind", "reader"})
    ->ArgsProduct({{1, 100, 1000}, {kAscii, kPairs, kLeads, kRandom, kEndless, kShiftJisPairs}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
