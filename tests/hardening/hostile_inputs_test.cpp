// Hostile data files, tables and arguments, as a host meets them: each case
// runs a host program in a fresh process, on Linux and, when a Windows build
// is at hand, against the DLL under Wine. Whatever the input, nothing
// crashes, nothing is written past a destination's terminator or capacity
// (the hosts print OVERRUN), and no value is handed out unless its
// signature verifies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>

#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using Lines = std::vector<std::string>;

std::string Wide(int result, std::u16string_view text) {
    return std::to_string(result) + (text.empty() ? "" : " " + kxsign::HexUnits(text, ','));
}

std::string Narrow(int result, std::string_view bytes) {
    return std::to_string(result) + (bytes.empty() ? "" : " " + kxsign::HexBytes(bytes, ','));
}

std::u16string U16(const std::string& utf8) {
    std::u16string text;
    kxsign::Utf8ToUtf16(utf8, text);
    return text;
}

// "key=value,SIGNATURE" in UTF-8, signed for `signed_for` (the value itself
// unless given).
std::string Entry(const std::string& key, const std::string& value,
                  std::optional<std::string> signed_for = std::nullopt) {
    return key + "=" + value + "," + kxtest::Sign(U16(signed_for.value_or(value)));
}

// Bytes from a fixed-seed generator: the same junk on every run.
std::string Junk(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::string Utf16leWithBom(const std::string& utf8) {
    const std::vector<unsigned char> bytes = kxtest::Utf16le(U16(utf8));
    return "\xFF\xFE" + std::string(bytes.begin(), bytes.end());
}

// The same platform with the reloading host, which takes long keys as
// "repeat:N:KEY" and checks any capacity against what the library wrote.
kxtest::HostPlatform ReloadHost(kxtest::HostPlatform platform) {
    platform.host = platform.wine ? platform.tests_dir + "/reload_host.exe" : KX_RELOAD_HOST;
    EXPECT_TRUE(std::filesystem::exists(platform.host))
        << platform.host << " is missing: build the " << platform.name << " tests again";
    return platform;
}

// A copy of the platform's table-less library carrying `table`, made with
// kxsign embed (which would refuse a table of near misses alone), added to
// the platform's variants as `name`.
void AddTableVariant(kxtest::HostPlatform& platform, const std::string& name,
                     const std::u16string& table, const kxtest::TempDir& store) {
    const std::string table_file = store / (platform.name + "-" + name + ".table");
    const std::string library = store / (platform.name + "-" + name + "-" + platform.library_file);
    kxtest::WriteBytes(table_file, kxtest::Utf16le(table));
    const kxtest::RunResult r = kxtest::RunProgram(
        {KX_KXSIGN, "embed", "--allow-unverified", table_file, platform.libraries.at("none"), library});
    ASSERT_EQ(r.status, 0) << r.err;
    platform.libraries[name] = library;
}

// Runs the platform's host in a fresh folder holding the data files given.
// profile_host makes every query of a run with the last --fn it is given.
Lines Host(const kxtest::HostPlatform& platform, const std::string& variant,
           const std::optional<std::string>& fallback, const std::optional<std::string>& version,
           const Lines& args) {
    kxtest::TempDir dir;
    if (fallback) kxtest::WriteText(dir / "kxprofile_r.data", *fallback);
    if (version) kxtest::WriteText(dir / "kxver.data", *version);
    return kxtest::RunHost(platform, variant, dir, args);
}

TEST(HostileDataFilesTest, FallbackFileJustUnderTheSizeLimit) {
    // UTF-16LE as kxsign ini writes it: an entry at the start, 64 MiB less a
    // few kilobytes of other entries (the largest file that is read is
    // 64 MiB), an entry at the end.
    kxtest::TempDir dir;
    {
        std::ofstream out(dir / "kxprofile_r.data", std::ios::binary);
        out << Utf16leWithBom("[kxprofile_r]\r\n" + Entry("first", "at the start") + "\r\n");
        const std::string filler(990, 'z');
        std::size_t written = 0;
        for (int n = 0; written < (std::size_t{64} << 20) - 4096; ++n) {
            const std::vector<unsigned char> line =
                kxtest::Utf16le(U16("filler" + std::to_string(n) + "=" + filler + "\r\n"));
            out.write(reinterpret_cast<const char*>(line.data()),
                      static_cast<std::streamsize>(line.size()));
            written += line.size();
        }
        const std::vector<unsigned char> last = kxtest::Utf16le(U16(Entry("last", "at the end") + "\r\n"));
        out.write(reinterpret_cast<const char*>(last.data()), static_cast<std::streamsize>(last.size()));
        ASSERT_TRUE(out.good());
    }
    ASSERT_GT(std::filesystem::file_size(dir / "kxprofile_r.data"), std::uintmax_t{63} << 20);
    ASSERT_LE(std::filesystem::file_size(dir / "kxprofile_r.data"), std::uintmax_t{64} << 20);
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        EXPECT_EQ(kxtest::RunHost(platform, "none", dir, {"first", "absent", "last"}),
                  (Lines{Wide(24, u"at the start"), "0", Wide(20, u"at the end")}));
    }
}

TEST(HostileDataFilesTest, JunkNulsAndEndlessLines) {
    const std::string hello = "[kxprofile_r]\r\n" + Entry("k", "hello") + "\r\n";
    const std::string version = "[App]\r\nver=2.1.0\r\n";
    const std::string endless(20u << 20, 'a');
    const std::string utf16_bom = "\xFF\xFE", utf8_bom = "\xEF\xBB\xBF";
    const std::string nuls(1u << 20, '\0');
    struct Case {
        const char* name;
        std::string contents;  // of the fallback file, or of the version file
        bool version;          // a version query (KxVerGetW "App") instead of "k"
        std::string expected;
    } cases[] = {
        {"binary junk", Junk(1u << 20, 1), false, "0"},
        {"binary junk, version file", Junk(1u << 20, 2), true, "0"},
        {"junk after a UTF-16LE byte-order mark", utf16_bom + Junk(1u << 20, 3), false, "0"},
        {"junk after a UTF-16LE byte-order mark, version file", utf16_bom + Junk(1u << 20, 4), true,
         "0"},
        {"junk after a UTF-8 byte-order mark", utf8_bom + Junk(1u << 20, 5), false, "0"},
        {"junk after a UTF-8 byte-order mark, version file", utf8_bom + Junk(1u << 20, 6), true, "0"},
        {"junk, then a signed entry", Junk(1u << 20, 7) + "\r\n" + hello, false, Wide(10, u"hello")},
        {"junk, then a version", Junk(1u << 20, 8) + "\r\n" + version, true, Wide(10, u"2.1.0")},
        {"NUL bytes", nuls, false, "0"},
        {"NUL bytes, version file", nuls, true, "0"},
        {"NUL units after a UTF-16LE byte-order mark", utf16_bom + nuls, false, "0"},
        {"NUL units after a UTF-16LE byte-order mark, version file", utf16_bom + nuls, true, "0"},
        {"endless value without a comma", "[kxprofile_r]\r\nk=" + endless, false, "0"},
        // The 2048-unit read cuts the signature text: it no longer verifies.
        {"endless text after a valid signature", hello.substr(0, hello.size() - 2) + endless, false,
         "0"},
        {"endless line before the section", endless + "\r\n" + hello, false, Wide(10, u"hello")},
        {"endless line before the section, version file", endless + "\r\n" + version, true,
         Wide(10, u"2.1.0")},
        {"endless unclosed section header", "[kxprofile_r" + endless, false, "0"},
        {"endless unclosed section header, version file", "[App" + endless, true, "0"},
        // Version texts are not signed: the reader's first 2047 units come out.
        {"endless version text", "[App]\r\nver=" + endless, true, "4094"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
            SCOPED_TRACE(platform.name);
            const Lines got =
                c.version ? Host(platform, "none", std::nullopt, c.contents, {"--fn", "KxVerGetW", "App"})
                          : Host(platform, "none", c.contents, std::nullopt, {"k"});
            EXPECT_EQ(got, Lines{c.expected});
        }
    }
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name + ": endless version text, narrow");
        EXPECT_EQ(Host(platform, "none", std::nullopt, "[App]\r\nver=" + endless,
                       {"--fn", "KxVerGetA", "--cap", "4096", "App"}),
                  Lines{Narrow(4094, std::string(2047, 'a'))});
    }
}

// Signatures that are nearly right: one nibble flipped, the last byte or
// digit dropped, a non-hex last digit, digits added, another value's
// signature, the value's own in another case or cut short.
const char* const kNearMisses =
    "flipped=near,$!near\n"
    "short-byte=near,$<near\n"
    "short-digit=near,$~near\n"
    "not-hex=near,$?near\n"
    "extra-digits=near,${near}00\n"
    "twice=near,${near}$near\n"
    "other-value=near,$other\n"
    "case=Near,$near\n"
    "cut-value=nea,$near\n"
    "fullwidth=near,$^near\n"
    "one-fullwidth=near,$%near\n";

const Lines kNearMissKeys = {"flipped", "short-byte", "short-digit", "not-hex", "extra-digits",
                             "twice", "other-value", "case", "cut-value", "fullwidth",
                             "one-fullwidth"};

TEST(HostileDataFilesTest, NearMissSignaturesAreNeverServed) {
    std::string fallback = "[kxprofile_r]\r\n";
    {
        const std::u16string lines = kxtest::ExpandSignaturesUtf8(kNearMisses);
        std::string utf8 = kxsign::Utf16ToUtf8(lines);
        for (std::size_t at; (at = utf8.find('\n')) != std::string::npos;) {
            fallback += utf8.substr(0, at) + "\r\n";
            utf8.erase(0, at + 1);
        }
    }
    // A table of near misses alone has no verified entry: the library
    // answers from the fallback file. With one good line it has a table,
    // and the file is never read.
    const std::string file = "[kxprofile_r]\r\n" + Entry("flipped", "from the file") + "\r\n";
    kxtest::TempDir store;
    for (kxtest::HostPlatform platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        AddTableVariant(platform, "near", kxtest::ExpandSignaturesUtf8(kNearMisses), store);
        AddTableVariant(platform, "near+good",
                        kxtest::ExpandSignaturesUtf8(std::string(kNearMisses) + "good=fine,$fine\n"),
                        store);
        Lines nothing(kNearMissKeys.size(), "0");
        EXPECT_EQ(Host(platform, "none", fallback, std::nullopt, kNearMissKeys), nothing);
        // As UTF-16, which carries the fullwidth forms to the reader intact.
        EXPECT_EQ(Host(platform, "none", Utf16leWithBom(fallback), std::nullopt, kNearMissKeys),
                  nothing);

        Lines from_file = nothing;
        from_file[0] = Wide(26, u"from the file");
        EXPECT_EQ(Host(platform, "near", file, std::nullopt, kNearMissKeys), from_file);

        Lines args = kNearMissKeys;
        args.push_back("good");
        nothing.push_back(Wide(8, u"fine"));
        EXPECT_EQ(Host(platform, "near+good", file, std::nullopt, args), nothing);
    }
}

TEST(HostileDataFilesTest, FilesReplacedOrDeletedBetweenQueries) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        kxtest::WriteText(dir / "kxprofile_r.data", "[kxprofile_r]\r\n" + Entry("k", "first") + "\r\n");
        // The same signature with another value, as a tamperer would try.
        kxtest::WriteText(dir / "tampered.data",
                          "[kxprofile_r]\r\n" + Entry("k", "forged", "first") + "\r\n");
        kxtest::WriteText(dir / "junk.data", Junk(1u << 16, 9));
        kxtest::WriteText(dir / "second.data", "[kxprofile_r]\r\n" + Entry("k", "second") + "\r\n");
        std::filesystem::create_directory(dir / "folder");
        kxtest::WriteText(dir / "kxver.data", "[App]\r\nver=1.0\r\n");
        kxtest::WriteText(dir / "kxver2.data", "[App]\r\nver=2.0\r\n");
        kxtest::WriteText(dir / "junk2.data", Junk(1u << 16, 10));
        // Each file its own modification time: Wine's INI reader keeps a
        // file it has read until its name or its time changes.
        int hours = 0;
        for (const char* name : {"kxprofile_r.data", "tampered.data", "junk.data", "second.data",
                                 "kxver.data", "kxver2.data", "junk2.data"}) {
            std::filesystem::last_write_time(
                dir / name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(++hours));
        }
        EXPECT_EQ(kxtest::RunHost(platform, "none", dir,
                                  {"k",
                                   "--rename", "DIR/tampered.data", "DIR/kxprofile_r.data", "k",
                                   "--rename", "DIR/junk.data", "DIR/kxprofile_r.data", "k",
                                   "--rename", "DIR/kxprofile_r.data", "DIR/gone.data", "k",
                                   "--rename", "DIR/folder", "DIR/kxprofile_r.data", "k",
                                   "--rename", "DIR/kxprofile_r.data", "DIR/folder",
                                   "--rename", "DIR/second.data", "DIR/kxprofile_r.data", "k"}),
                  (Lines{Wide(10, u"first"), "0", "0", "0", "0", Wide(12, u"second")}));
        EXPECT_EQ(kxtest::RunHost(platform, "none", dir,
                                  {"--fn", "KxVerGetW", "App",
                                   "--rename", "DIR/kxver2.data", "DIR/kxver.data", "App",
                                   "--rename", "DIR/kxver.data", "DIR/kxver-gone.data", "App",
                                   "--rename", "DIR/junk2.data", "DIR/kxver.data", "App"}),
                  (Lines{Wide(6, u"1.0"), Wide(6, u"2.0"), "0", "0"}));
    }
}

TEST(HostileDataFilesTest, LibraryFileRenamedAway) {
    // The table is read from the library's own file at the first query; a
    // file renamed away is still found, and a table once loaded stays.
    const std::string file = "[kxprofile_r]\r\n" + Entry("greeting", "from the file") + "\r\n";
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        kxtest::WriteText(dir / "kxprofile_r.data", file);
        const std::string other = dir / ("other-" + platform.library_file);
        std::filesystem::copy_file(platform.libraries.at("none"), other);
        EXPECT_EQ(kxtest::RunHost(platform, "signed", dir,
                                  {"--rename", "DIR/" + platform.library_file, "DIR/moved",
                                   "--rename", other, "DIR/" + platform.library_file, "greeting",
                                   "--rename", "DIR/moved", "DIR/moved-again", "greeting"}),
                  (Lines{Wide(10, u"hello"), Wide(10, u"hello")}));
    }
}

// A library file replaced before the first query: the set-up finds the
// mapped file gone, and must not take the library for one without a table,
// which would let the fallback file stand in for the table it carries.
TEST(HostileDataFilesTest, LibraryFileReplacedBeforeTheFirstQueryNeverFallsBackToTheFile) {
    // Linux only: Windows refuses to replace the file of a loaded DLL.
    const kxtest::HostPlatform platform = kxtest::HostPlatforms().front();
    ASSERT_FALSE(platform.wine);
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "kxprofile_r.data",
                      "[kxprofile_r]\r\n" + Entry("greeting", "from the file") + "\r\n");
    const std::string other = dir / "other.so";
    std::filesystem::copy_file(platform.libraries.at("none"), other);
    const Lines got = kxtest::RunHost(platform, "signed", dir,
                                      {"--rename", other, "DIR/" + platform.library_file, "greeting"});
    // The table (hello) or nothing: never the file's value.
    EXPECT_TRUE(got == Lines{Wide(10, u"hello")} || got == Lines{"0"}) << testing::PrintToString(got);
}

// A path of over 4 KB, which nested folders make possible, shows in the
// memory map as a line longer than the library's line buffer. Its tail,
// which the one who made the path chooses, reads like the line of the
// library's own mapping but names another library file, whose table (in
// which nothing verifies) would let the fallback file answer.
TEST(HostileDataFilesTest, LongMemoryMapLinesNameNoOtherFile) {
    // Linux only: the memory map is /proc/self/maps.
    const kxtest::HostPlatform platform = kxtest::HostPlatforms().front();
    ASSERT_FALSE(platform.wine);
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "kxprofile_r.data",
                      "[kxprofile_r]\r\n" + Entry("greeting", "from the file") + "\r\n");
    std::filesystem::copy_file(platform.libraries.at("unverified"), dir / "other.so");
    const std::filesystem::path folder = dir / "deep";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(kxtest::RunHost(platform, "signed", dir,
                              {"--forge-mapping", "DIR/deep", "DIR/other.so", "greeting"}),
              Lines{Wide(10, u"hello")});
    // The host removed what it made.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(HostileArgumentsTest, Capacities) {
    const std::string file = "[kxprofile_r]\r\n" + Entry("k", "fallback") + "\r\n";
    const std::string versions = "[App]\r\nver=2.1.0\r\n";
    const std::u16string long_value(1500, u'x');
    struct Road {
        const char* name;
        std::string variant;
        std::string fn;
        std::string key;
        std::u16string value;
    } roads[] = {
        {"table", "signed", "KxProfileGetW", "greeting", u"hello"},
        {"table, 1500 units", "signed", "KxProfileGetW", "long", long_value},
        {"fallback file", "none", "KxProfileGetW", "k", u"fallback"},
        {"version", "none", "KxVerGetW", "App", u"2.1.0"},
        {"table, narrow", "signed", "KxProfileGetA", "greeting", u"hello"},
        {"table, 1500 units, narrow", "signed", "KxProfileGetA", "long", long_value},
        {"fallback file, narrow", "none", "KxProfileGetA", "k", u"fallback"},
        {"version, narrow", "none", "KxVerGetA", "App", u"2.1.0"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const bool narrow = road.fn.back() == 'A';
        const int n = static_cast<int>(road.value.size());
        const int result = 2 * n;
        const std::string untouched = narrow ? Narrow(result, "x") : Wide(result, u"x");
        const std::string emptied = std::to_string(result);
        const std::string whole =
            narrow ? Narrow(result, std::string(road.value.begin(), road.value.end()))
                   : Wide(result, road.value);
        // Capacity, and what the destination must hold after the query.
        const std::vector<std::pair<std::string, std::string>> caps = {
            {std::to_string(INT_MIN), untouched}, {"-1", untouched}, {"0", untouched},
            {"1", emptied}, {std::to_string(n), emptied}, {std::to_string(n + 1), whole},
            {std::to_string(INT_MAX), whole}};
        Lines args = {"--fn", road.fn};
        Lines expected;
        for (const auto& [cap, outcome] : caps) {
            args.insert(args.end(), {"--cap", cap, road.key});
            expected.push_back(outcome);
        }
        args.insert(args.end(), {"--null-dest", road.key});
        expected.push_back(untouched);
        for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
            SCOPED_TRACE(platform.name);
            EXPECT_EQ(Host(ReloadHost(platform), road.variant, file, versions, args), expected);
        }
    }
}

TEST(HostileArgumentsTest, HundredThousandUnitKeysAndNames) {
    const std::string long_a(100000, 'a');
    const std::string long_b(100000, 'b');
    const std::string file = "[kxprofile_r]\r\n" + Entry(long_a, "hello") + "\r\n";
    const std::string versions = "[" + long_b + "]\r\nver=1.0\r\n";
    const std::u16string table = U16(std::string(100000, 'k')) + u"=found," +
                                 U16(kxtest::Sign(u"found")) + u"\nlongvalue=" +
                                 std::u16string(100000, u'v') + u"," +
                                 U16(kxtest::Sign(std::u16string(100000, u'v'))) + u"\n";
    kxtest::TempDir store;
    for (kxtest::HostPlatform platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        AddTableVariant(platform, "long", table, store);
        platform = ReloadHost(platform);
        struct Case {
            const char* name;
            std::string variant;
            Lines args;
            Lines expected;
        } cases[] = {
            {"keys not in the table", "signed",
             {"repeat:100000:a", "repeat:100000:hex:044E", "--fn", "KxProfileGetA",
              "repeat:100000:a"},
             {"0", "0", Narrow(0, "x")}},
            {"a key of 100,000 units in the table", "long",
             {"repeat:100000:k", "repeat:99999:k", "repeat:100001:k", "--fn", "KxProfileGetA",
              "repeat:100000:k"},
             {Wide(10, u"found"), "0", "0", Narrow(10, "found")}},
            {"a value of 100,000 units: never cut", "long",
             {"longvalue", "--fn", "KxProfileGetA", "longvalue", "--fn", "KxProfileGetW",
              "--null-dest", "longvalue"},
             {"200000", "200000", Wide(200000, u"x")}},
            {"a key of 100,000 units in the fallback file", "none",
             {"repeat:100000:a", "repeat:99999:a", "repeat:100001:a", "--fn", "KxProfileGetA",
              "repeat:100000:a"},
             {Wide(10, u"hello"), "0", "0", Narrow(10, "hello")}},
            {"application names of 100,000 units", "none",
             {"--fn", "KxVerGetW", "repeat:100000:b", "repeat:99999:b", "repeat:100000:c",
              "--fn", "KxVerGetA", "repeat:100000:b", "repeat:100000:c"},
             {Wide(6, u"1.0"), "0", "0", Narrow(6, "1.0"), Narrow(0, "x")}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Host(platform, c.variant, file, versions, c.args), c.expected);
        }
    }
}

void WriteAt(int folder, const char* name, const std::string& text) {
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// The directory of the host made `length` units long for a data file's
// path: `length` counts the folder, a separator and "kxprofile_r.data" as
// the platform writes the path ("Z:\..." under Wine).
std::string NestedFolder(const kxtest::TempDir& base, bool wine, std::size_t length) {
    const std::size_t fixed = (wine ? 2 : 0) + 1 + std::string("kxprofile_r.data").size();
    std::string dir = base.path();
    std::size_t index = 0;
    while (dir.size() + fixed < length) {
        // Each step adds "/" and a name; never leave a lone "/" for the last.
        const std::size_t need = length - fixed - dir.size();
        std::size_t take = std::min<std::size_t>(need - 1, 200);
        if (need - 1 - take == 1) --take;
        dir += "/" + std::string(take, static_cast<char>('a' + index++ % 26));
    }
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(HostDirectoryTest, LongHostDirectoriesGetWholePaths) {
    struct Case {
        std::size_t length;   // of the fallback file's path
        bool linux_served;    // Linux reads files up to PATH_MAX, 4096 with the terminator
        bool windows_served;  // Windows' INI reader refuses paths of MAX_PATH (260) and more
    } cases[] = {{259, true, true},  {260, true, false},  {261, true, false}, {300, true, false},
                 {1000, true, false}, {4095, true, false}, {4096, false, false}};
    const std::string file = "[kxprofile_r]\r\n" + Entry("k", "whole path") + "\r\n";
    // Where a path cut at 259 or 260 units would lead.
    const std::string decoy = "[kxprofile_r]\r\n" + Entry("k", "cut path") + "\r\n";
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        for (const Case& c : cases) {
            // Wine runs no program from a folder deeper than Linux allows.
            if (platform.wine && c.length > 1000) continue;
            SCOPED_TRACE(platform.name + " " + std::to_string(c.length));
            kxtest::TempDir base;
            const std::string dir = NestedFolder(base, platform.wine, c.length);
            ASSERT_EQ((platform.wine ? 2 : 0) + (dir + "/kxprofile_r.data").size(), c.length);
            const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(folder, 0);
            WriteAt(folder, "kxprofile_r.data", file);
            WriteAt(folder, "kxprofile_r.dat", decoy);
            WriteAt(folder, "kxprofile_r.da", decoy);
            WriteAt(folder, "kxver.data", "[App]\r\nver=2.1.0\r\n");
            const std::string host = dir + (platform.wine ? "/host.exe" : "/host");
            std::filesystem::copy_file(ReloadHost(platform).host, host);
            std::filesystem::copy_file(platform.libraries.at("none"), dir + "/" + platform.library_file);
            // Loaded by a relative name from inside the folder: a long
            // absolute path is beyond what LoadLibraryA takes.
            Lines argv = {host, platform.wine ? platform.library_file : dir + "/" + platform.library_file,
                          "k", "--fn", "KxVerGetW", "App"};
            const kxtest::RunResult r =
                kxtest::RunProgram(kxtest::WithRunner(platform, argv), "", {}, dir);
            EXPECT_EQ(r.status, 0) << r.err;
            const bool served = platform.wine ? c.windows_served : c.linux_served;
            // The version file's name is 6 units shorter than the fallback file's.
            const bool version_served = platform.wine ? c.length - 6 < 260 : c.length - 6 < 4096;
            std::string out = r.out;
            out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
            EXPECT_EQ(out, (served ? Wide(20, u"whole path") : "0") + "\n" +
                               (version_served ? Wide(10, u"2.1.0") : "0") + "\n");
            // A path of PATH_MAX units is beyond remove_all: removed by name.
            unlinkat(folder, "kxprofile_r.data", 0);
            close(folder);
        }
    }
}

}  // namespace
