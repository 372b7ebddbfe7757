// Loading the library again and again in one process: reload_host loads
// it, queries it on every road and unloads it, 50 times, with the library
// file swapped between cycles for one with another table and one with none.
// Each load must run the set-up afresh, each unload must really unload, and
// under valgrind nothing may be leaked, lost or touched out of bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kCycles = 50;

std::string Wide(int result, std::u16string_view text) {
    return std::to_string(result) + (text.empty() ? "" : " " + kxsign::HexUnits(text, ','));
}

std::string Narrow(int result, std::string_view bytes) {
    return std::to_string(result) + (bytes.empty() ? "" : " " + kxsign::HexBytes(bytes, ','));
}

std::u16string U16(const std::string& s) { return {s.begin(), s.end()}; }

// The queries of one cycle, and what each library file answers.
const Lines kQueries = {"greeting", "in-file", "--fn", "KxVerGetW", "App",
                        "--fn", "KxProfileGetA", "greeting", "in-file",
                        "--fn", "KxVerGetA", "App"};

Lines Answers(const std::string& greeting, const std::string& in_file) {
    const auto wide = [](const std::string& v) {
        return v.empty() ? std::string("0") : Wide(static_cast<int>(2 * v.size()), U16(v));
    };
    const auto narrow = [](const std::string& v) {
        return v.empty() ? std::string("0 78") : Narrow(static_cast<int>(2 * v.size()), v);
    };
    return {wide(greeting), wide(in_file), Wide(10, u"2.1.0"),
            narrow(greeting), narrow(in_file), Narrow(10, "2.1.0"), "unloaded"};
}

struct Cycles {
    kxtest::HostPlatform platform;
    Lines args;      // for reload_host after the library
    Lines expected;  // its whole output
};

// Three library files in turn: the signed test table, a table of its own
// made with kxsign embed, and none (the fallback file answers).
Cycles Prepare(kxtest::HostPlatform platform, const kxtest::TempDir& dir, int cycles) {
    Cycles s;
    platform.host = platform.wine ? platform.tests_dir + "/reload_host.exe" : KX_RELOAD_HOST;
    kxtest::WriteBytes(dir / "other.table",
                       kxtest::Utf16le(kxtest::ExpandSignatures(u"greeting=another table,${another table}\n")));
    const std::string ext = platform.wine ? ".dll" : ".so";
    std::filesystem::copy_file(platform.libraries.at("signed"), dir / ("v0" + ext));
    const kxtest::RunResult r = kxtest::RunProgram(
        {KX_KXSIGN, "embed", dir / "other.table", platform.libraries.at("none"), dir / ("v1" + ext)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::filesystem::copy_file(platform.libraries.at("none"), dir / ("v2" + ext));
    kxtest::WriteText(dir / "kxprofile_r.data",
                      kxsign::Utf16ToUtf8(kxtest::ExpandSignatures(
                          u"[kxprofile_r]\r\ngreeting=from the file,${from the file}\r\n"
                          u"in-file=only here,${only here}\r\n")));
    kxtest::WriteText(dir / "kxver.data", "[App]\r\nver=2.1.0\r\n");

    s.args = {"--cycles", std::to_string(cycles)};
    for (int v = 0; v < 3; ++v) s.args.insert(s.args.end(), {"--variant", "DIR/v" + std::to_string(v) + ext});
    s.args.insert(s.args.end(), kQueries.begin(), kQueries.end());
    const Lines by_variant[3] = {Answers("hello", ""), Answers("another table", ""),
                                 Answers("from the file", "only here")};
    for (int c = 0; c < cycles; ++c) {
        s.expected.insert(s.expected.end(), by_variant[c % 3].begin(), by_variant[c % 3].end());
    }
    s.platform = platform;
    return s;
}

TEST(ReloadTest, EveryLoadRunsTheSetUpAfreshAndEveryUnloadUnloads) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const Cycles s = Prepare(platform, dir, kCycles);
        EXPECT_EQ(kxtest::RunHost(s.platform, "none", dir, s.args), s.expected);
    }
}

#ifdef KX_VALGRIND
struct Memcheck {
    kxtest::RunResult run;
    std::string in_use_at_exit;  // what valgrind's heap summary says
};

Memcheck UnderValgrind(int cycles) {
    kxtest::TempDir dir;
    const Cycles s = Prepare(kxtest::HostPlatforms().front(), dir, cycles);
    std::filesystem::copy_file(s.platform.host, dir / "host");
    std::filesystem::copy_file(s.platform.libraries.at("none"), dir / "libkxprofile.so");
    Lines argv = {KX_VALGRIND, "--tool=memcheck", "--leak-check=full",
                  "--errors-for-leak-kinds=definite", "--error-exitcode=1", dir / "host",
                  dir / "libkxprofile.so"};
    for (std::string a : s.args) {
        if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
        argv.push_back(a);
    }
    Memcheck m;
    m.run = kxtest::RunProgram(argv);
    std::smatch match;
    if (std::regex_search(m.run.err, match, std::regex("in use at exit: ([0-9,]+ bytes in [0-9,]+ blocks)"))) {
        m.in_use_at_exit = match[1];
    }
    std::stringstream stream(m.run.out);
    Lines lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    EXPECT_EQ(lines, s.expected);
    return m;
}

TEST(ReloadTest, UnderValgrindNoErrorNoLeakAndNothingGrowsWithTheCycles) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind does not run sanitizer builds; the sanitizer checks the reloads";
#endif
    const Memcheck few = UnderValgrind(4);
    const Memcheck many = UnderValgrind(kCycles);
    EXPECT_EQ(few.run.status, 0) << few.run.err;
    EXPECT_EQ(many.run.status, 0) << many.run.err;
    EXPECT_FALSE(std::regex_search(many.run.err, std::regex("definitely lost: [1-9]"))) << many.run.err;
    // What stays at exit (the C and C++ runtimes' own) is the same after
    // 4 cycles as after 50: no load leaves anything behind. (The dynamic
    // loader's own blocks differ between odd and even counts of loads.)
    EXPECT_FALSE(many.in_use_at_exit.empty()) << many.run.err;
    EXPECT_EQ(few.in_use_at_exit, many.in_use_at_exit);
}
#else
TEST(ReloadTest, UnderValgrindNoErrorNoLeakAndNothingGrowsWithTheCycles) {
    GTEST_SKIP() << "valgrind was not found when the tests were configured";
}
#endif

}  // namespace
