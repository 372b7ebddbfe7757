// Data files that are not regular files, and data files far larger than
// anything a query needs, as a Linux host meets them: each case in a fresh
// host process. A FIFO, a socket or a directory in a data file's place reads
// as a missing file and never holds up the query; a query on a file of any
// size holds no more memory than on a small one, give or take a few pieces.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using Lines = std::vector<std::string>;

const kxtest::HostPlatform& LinuxHost() {
    static const kxtest::HostPlatform linux_host = kxtest::HostPlatforms().front();
    return linux_host;
}

// The Linux host run in `dir` (which holds the data files of a case) under
// a time limit, so that a query that blocks fails the case instead of
// stalling the suite; in the locale `locale` ("" for the C locale).
Lines RunWithin(int seconds, const std::string& variant, const kxtest::TempDir& dir,
                const Lines& args, const std::string& locale = "") {
    const kxtest::HostPlatform& platform = LinuxHost();
    const std::string host = dir / "host";
    std::filesystem::copy_file(platform.host, host,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(platform.libraries.at(variant), dir / platform.library_file,
                               std::filesystem::copy_options::overwrite_existing);
    Lines argv = {"/usr/bin/timeout", "-k", "5", std::to_string(seconds), host, dir / platform.library_file};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env;
    if (!locale.empty()) env = {{"LC_ALL", locale}, {"LOCPATH", KX_TEST_LOCALES}};
    const kxtest::RunResult r = kxtest::RunProgram(argv, "", env);
    EXPECT_NE(r.status, 124) << "the query did not return within " << seconds << " s";
    EXPECT_EQ(r.status, 0) << r.err;
    Lines lines;
    std::stringstream stream(r.out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

enum class Kind { kRegular, kFifo, kDirectory, kSocket, kSymlinkToFifo, kDevice };

// Puts a file of `kind` at `path`; a regular file holds `text` as UTF-8.
void Make(Kind kind, const std::string& path, const std::string& text) {
    switch (kind) {
        case Kind::kRegular: kxtest::WriteText(path, text); return;
        case Kind::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); return;
        case Kind::kDirectory: ASSERT_TRUE(std::filesystem::create_directory(path)); return;
        case Kind::kSymlinkToFifo: {
            const std::string target = path + ".fifo";
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0) << std::strerror(errno);
            std::filesystem::create_symlink(target, path);
            return;
        }
        case Kind::kDevice: std::filesystem::create_symlink("/dev/zero", path); return;
        case Kind::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path) << "socket path too long";
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            // The socket file stays after the socket is closed.
            const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            close(fd);
            ASSERT_EQ(bound, 0) << std::strerror(errno);
            return;
        }
    }
}

std::string Wide(int result, std::u16string_view text) {
    return std::to_string(result) + (text.empty() ? "" : " " + kxsign::HexUnits(text, ','));
}

TEST(NonRegularDataFilesTest, ReadAsMissingAndNeverBlock) {
    const std::string version = "[App]\r\nver=2.1.0\r\n";
    const std::string fallback =
        "[kxprofile_r]\r\nk=at the start," + kxtest::Sign(u"at the start") + "\r\n";
    struct Case {
        const char* name;
        Kind kind;
        bool version;         // kxver.data and KxVerGetW "App", or kxprofile_r.data and "k"
        const char* variant;  // the library
        std::string expected;
    } cases[] = {
        {"regular version file", Kind::kRegular, true, "none", Wide(10, u"2.1.0")},
        {"regular fallback file", Kind::kRegular, false, "none", Wide(24, u"at the start")},
        {"FIFO as the version file", Kind::kFifo, true, "none", "0"},
        {"FIFO as the version file, library with a table", Kind::kFifo, true, "signed", "0"},
        {"FIFO as the fallback file", Kind::kFifo, false, "none", "0"},
        {"symlink to a FIFO as the version file", Kind::kSymlinkToFifo, true, "none", "0"},
        {"symlink to a FIFO as the fallback file", Kind::kSymlinkToFifo, false, "none", "0"},
        {"directory as the version file", Kind::kDirectory, true, "none", "0"},
        {"directory as the fallback file", Kind::kDirectory, false, "none", "0"},
        {"socket as the version file", Kind::kSocket, true, "none", "0"},
        {"socket as the fallback file", Kind::kSocket, false, "none", "0"},
        {"/dev/zero as the version file", Kind::kDevice, true, "none", "0"},
        {"/dev/zero as the fallback file", Kind::kDevice, false, "none", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        Make(c.kind, dir / (c.version ? "kxver.data" : "kxprofile_r.data"),
             c.version ? version : fallback);
        const Lines args = c.version ? Lines{"--fn", "KxVerGetW", "App", "App"} : Lines{"k", "k"};
        // Asked twice: the first query leaves nothing behind that blocks the next.
        EXPECT_EQ(RunWithin(30, c.variant, dir, args), (Lines{c.expected, c.expected}));
    }
}

// A data file is read up to 64 MiB on every platform: a larger one reads
// as missing, and the query returns at once however large it is (the files
// are sparse: their zeros take no disk space). On Windows the size is
// checked before the system's reader reads the whole file into memory.
TEST(DataFileSizeLimitTest, AFileOverTheLimitReadsAsMissingOnEveryPlatform) {
    constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;
    const std::string version = "[App]\r\nver=2.1.0\r\n";
    const std::string fallback =
        "[kxprofile_r]\r\nk=at the start," + kxtest::Sign(u"at the start") + "\r\n";
    struct Case {
        const char* name;
        bool version;  // kxver.data and KxVerGetW "App", or kxprofile_r.data and "k"
        std::uint64_t size;
        std::string expected;
    } cases[] = {
        {"version file of 64 MiB", true, kLimit, Wide(10, u"2.1.0")},
        {"version file of 64 MiB and a byte", true, kLimit + 1, "0"},
        {"version file of 64 GiB", true, kLimit << 10, "0"},
        {"version file of 1 TiB", true, kLimit << 14, "0"},
        {"fallback file of 64 MiB", false, kLimit, Wide(24, u"at the start")},
        {"fallback file of 64 MiB and a byte", false, kLimit + 1, "0"},
        {"fallback file of 64 GiB", false, kLimit << 10, "0"},
    };
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(platform.name + ": " + c.name);
            kxtest::TempDir dir;
            const std::string file = dir / (c.version ? "kxver.data" : "kxprofile_r.data");
            kxtest::WriteText(file, c.version ? version : fallback);
            ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(c.size)), 0) << std::strerror(errno);
            const Lines args =
                c.version ? Lines{"--fn", "KxVerGetW", "App", "App"} : Lines{"k", "k"};
            EXPECT_EQ(kxtest::RunHost(platform, "none", dir, args), (Lines{c.expected, c.expected}));
        }
    }
}

// Writes `head`, `filler` repeated to at least `size` bytes, and `tail`.
// (Unused where AddressSanitizer skips the test that needs these helpers.)
[[maybe_unused]] void WriteBig(const std::string& path, const std::string& head, const std::string& filler,
              const std::string& tail, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += filler;
    for (std::size_t written = 0; written < size; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out << tail;
    ASSERT_TRUE(out.good()) << path;
}

[[maybe_unused]] std::string Utf16le(const std::string& utf8) {
    std::u16string units;
    kxsign::Utf8ToUtf16(utf8, units);
    const std::vector<unsigned char> bytes = kxtest::Utf16le(units);
    return std::string(bytes.begin(), bytes.end());
}

[[maybe_unused]] long PeakKib(const Lines& lines) {
    for (const std::string& line : lines) {
        if (line.rfind("peak ", 0) == 0) return std::stol(line.substr(5));
    }
    ADD_FAILURE() << "the host printed no peak";
    return 0;
}

// The memory a version query holds on a 32 MiB file stays within 16 MiB of
// what it holds on a tiny one, whatever its bytes and the locale: the file
// is read piece by piece, ANSI text that does not decode included, and of a
// long line only what the 2048-unit read can return is kept. (A long text
// gives its full length, 2047 units, and no text: it does not fit the
// host's 64-unit buffer.)
TEST(LargeDataFilesTest, OneQueryHoldsLittleMoreMemoryThanOnASmallFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#else
    constexpr std::size_t kSize = std::size_t{32} << 20;
    constexpr long kBoundKib = 16 * 1024;
    const Lines args = {"--fn", "KxVerGetW", "App", "--peak-memory"};
    long baseline = 0;
    {
        kxtest::TempDir dir;
        kxtest::WriteText(dir / "kxver.data", "[App]\r\nver=2.1.0\r\n");
        const Lines got = RunWithin(120, "none", dir, args);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], Wide(10, u"2.1.0"));
        baseline = PeakKib(got);
    }
    // Bytes that do not decode, and the version after them.
    const std::string other = "[Other]\r\n", app = "\r\n[App]\r\nver=2.1.0\r\n";
    std::string random;
    std::mt19937 bits(20270103);
    while (random.size() < (std::size_t{1} << 20)) random.push_back(static_cast<char>(bits()));
    struct Case {
        const char* name;
        std::string head, filler, tail;
        std::string expected;
        std::string locale = "";
    } cases[] = {
        {"many lines, the version at the end, UTF-16LE", "\xFF\xFE" + Utf16le("[Other]\r\n"),
         Utf16le("key=value value value value\r\n"), Utf16le("[App]\r\nver=2.1.0\r\n"),
         Wide(10, u"2.1.0")},
        {"one 32 MiB version text, ANSI", "[App]\r\nver=", "a", "\r\n", "4094"},
        {"one 32 MiB version text, UTF-8", "\xEF\xBB\xBF[App]\r\nver=", "a", "", "4094"},
        {"one 32 MiB key before the section", "", "k", "=v\r\n[App]\r\nver=2.1.0\r\n",
         Wide(10, u"2.1.0")},
        {"an unclosed 32 MiB header", "[App", "x", "", "0"},
        {"81 40 pairs in UTF-8", other, "\x81\x40", app, Wide(10, u"2.1.0"), "C.UTF-8"},
        {"lone lead bytes in UTF-8", other, "\xC3", app, Wide(10, u"2.1.0"), "C.UTF-8"},
        {"FF FF in UTF-8", other, "\xFF", app, Wide(10, u"2.1.0"), "C.UTF-8"},
        {"E0 80 in UTF-8", other, "\xE0\x80", app, Wide(10, u"2.1.0"), "C.UTF-8"},
        {"broken three-byte sequences in UTF-8", other, "\xE2" "A", app, Wide(10, u"2.1.0"),
         "C.UTF-8"},
        {"random bytes in UTF-8", other, random, app, Wide(10, u"2.1.0"), "C.UTF-8"},
        {"FD 40 in WINDOWS-31J", other, "\xFD\x40", app, Wide(10, u"2.1.0"),
         "ja_JP.WINDOWS-31J"},
        {"lone lead bytes in GBK", other, "\x81", app, Wide(10, u"2.1.0"), "zh_CN.GBK"},
        {"lone lead bytes in GB18030 (iconv)", other, "\x81\x30\x81", app, Wide(10, u"2.1.0"),
         "zh_CN.GB18030"},
        {"one 32 MiB version text of 81 40 pairs in UTF-8", "[App]\r\nver=", "\x81\x40", "\r\n",
         "4094", "C.UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        WriteBig(dir / "kxver.data", c.head, c.filler, c.tail, kSize);
        const Lines got = RunWithin(300, "none", dir, args, c.locale);
        std::filesystem::remove(dir / "kxver.data");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], c.expected);
        EXPECT_LT(PeakKib(got) - baseline, kBoundKib)
            << "peak " << PeakKib(got) << " KiB against " << baseline << " KiB on a small file";
    }
#endif
}

}  // namespace
