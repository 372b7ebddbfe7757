// The library as a host sees it: each query made by a host program in a
// fresh process, against library files made with kxsign the way users make
// them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::RunProgram;

std::string Hex(std::u16string_view text) { return kxsign::HexUnits(text, ','); }

// "RESULT TEXT" as profile_host prints it.
std::string Answer(int result, std::u16string_view text) {
    return std::to_string(result) + (text.empty() ? "" : " " + Hex(text));
}

// Each case runs on every platform at hand, in a fresh process and folder.
std::vector<std::string> Query(const kxtest::HostPlatform& platform, const std::string& variant,
                               const std::vector<std::string>& args) {
    kxtest::TempDir dir;
    return kxtest::RunHost(platform, variant, dir, args);
}

TEST(HostProcessTest, QueryRules) {
    const std::string x = Hex(u"x");
    struct Case {
        const char* name;
        std::string variant;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"stored value", "signed", {"greeting"}, Answer(10, u"hello")},
        {"inner whitespace", "signed", {"a b"}, Answer(22, u"hello world")},
        {"comma in the key", "signed", {"a,b"}, Answer(32, u"comma in the key")},
        {"non-ASCII key and value", "signed", {"ключ"}, Answer(16, u"значение")},
        {"surrogate pair counts two units", "signed", {"smile"}, Answer(4, u"\U0001F600")},
        {"missing key empties the destination", "signed", {"nothing"}, "0"},
        {"case-sensitive", "signed", {"Greeting"}, "0"},
        {"no prefix match", "signed", {"greet"}, "0"},
        {"null key", "signed", {"null"}, "0"},
        {"empty key", "signed", {""}, "0"},
        {"null destination", "signed", {"--null-dest", "greeting"}, "10 " + x},
        {"exact fit", "signed", {"--cap", "6", "greeting"}, Answer(10, u"hello")},
        {"one short: empty, full size", "signed", {"--cap", "5", "greeting"}, "10"},
        {"capacity 1", "signed", {"--cap", "1", "greeting"}, "10"},
        {"capacity 0 writes nothing", "signed", {"--cap", "0", "greeting"}, "10 " + x},
        {"negative capacity writes nothing", "signed", {"--cap", "-3", "greeting"}, "10 " + x},
        {"no table", "none", {"greeting"}, "0"},
        {"table in which nothing verifies", "unverified", {"greeting"}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& platform : kxtest::HostPlatforms()) {
            SCOPED_TRACE(platform.name);
            EXPECT_EQ(Query(platform, c.variant, c.args), std::vector<std::string>{c.expected});
        }
    }
}

TEST(HostProcessTest, ConcurrentFirstQueriesAllSeeTheWholeStore) {
    for (const auto& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        EXPECT_EQ(Query(platform, "signed", {"--threads", "32", "smile"}),
                  std::vector<std::string>(32, Answer(4, u"\U0001F600")));
    }
}

TEST(HostProcessTest, EmbeddedTableIsWhatKxsignEmbedWrites) {
    // A copy of the table-less library given the table by kxsign embed
    // answers as the one built with it.
    kxtest::TempDir dir;
    const std::string lib = dir / "embedded.so";
    ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", kxtest::DataPath("tables/basic.table"),
                          KX_TEST_LIBRARY, lib}).status, 0);
    const auto r = RunProgram({kxtest::BinPath("profile_host"), lib, "greeting", "kanji"});
    EXPECT_EQ(r.out, Answer(10, u"hello") + "\n" + Answer(4, u"日本") + "\n") << r.err;
}

TEST(HostProcessTest, TableIsFoundAfterTheHostChangesDirectory) {
    // Loaded by a relative path, queried after a chdir.
    kxtest::TempDir dir;
    std::filesystem::create_directories(dir / "signed");
    std::filesystem::copy_file(KX_TABLED_LIBRARY, dir / "signed/libkxprofile.so");
    const kxtest::RunResult r =
        RunProgram({kxtest::BinPath("profile_host"), "./signed/libkxprofile.so", "--chdir", "/",
                    "greeting"},
                   "", {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Answer(10, u"hello") + "\n");
}

TEST(TableAtBuildTimeTest, LibraryBuiltWithATableAnswersFromIt) {
    const auto r = RunProgram({kxtest::BinPath("profile_host"), KX_TABLED_LIBRARY, "greeting",
                               "missing"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Answer(10, u"hello") + "\n0\n");
}

TEST(SetupProbeTest, SetupRunsOnceUnderConcurrentFirstCallers) {
    kxtest::TempDir dir;
    const std::string table = dir / "table.bin";
    const std::string sig = kxtest::Sign(u"v");
    kxtest::WriteBytes(table, kxtest::Utf16le(u"k=v," + std::u16string(sig.begin(), sig.end())));
    kxtest::WriteBytes(dir / "empty.bin", {});
    struct Case {
        const char* name;
        std::string table;
        std::string answer;
    } cases[] = {{"table with an entry", table, Answer(2, u"v")},
                 {"no table: the set-up is still not repeated", dir / "empty.bin", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = RunProgram({kxtest::BinPath("setup_probe"), "once", "24", c.table, "k"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = "lookups 1\n";
        for (int i = 0; i < 24; ++i) expected += c.answer + "\n";
        expected += "again " + c.answer + "\n";
        EXPECT_EQ(r.out, expected);
    }
}

TEST(SetupProbeTest, VerifyingBeforeTheCryptoSetUpFailsInsteadOfAborting) {
    const auto r = RunProgram({kxtest::BinPath("setup_probe"), "unregistered"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-1\n");
}

TEST(LibraryExportsTest, ExportsExactlyTheFourQueries) {
    const auto r = RunProgram({"/usr/bin/nm", "-D", "--defined-only", KX_TEST_LIBRARY});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::stringstream stream(r.out);
    for (std::string line; std::getline(stream, line);) names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"KxProfileGetA", "KxProfileGetW", "KxVerGetA",
                                               "KxVerGetW"}));
}

constexpr const char* kNoWindowsBuild =
    "no Windows build is configured (KXPROFILE_WINDOWS_TESTS, KXPROFILE_WINDOWS64_TESTS)";

TEST(HostProcessTest, KxsignEmbedsATableIntoTheDll) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << kNoWindowsBuild;
    for (kxtest::HostPlatform windows : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(windows.name);
        kxtest::TempDir dir;
        const std::string dll = dir / "kxprofile.dll";
        ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", kxtest::DataPath("tables/unverified.table"),
                              windows.libraries.at("none"), dll}).status, 0);
        // Replaced in place by the signed table: what counts is the last embed.
        ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", kxtest::DataPath("tables/basic.table"), dll, dll})
                      .status, 0);
        windows.libraries["embedded"] = dll;
        kxtest::TempDir run;
        EXPECT_EQ(kxtest::RunHost(windows, "embedded", run, {"greeting", "kanji"}),
                  (std::vector<std::string>{Answer(10, u"hello"), Answer(4, u"日本")}));
    }
}

#ifdef KX_PROJECT_VERSION
TEST(LibraryExportsTest, DllCarriesTheLibraryVersion) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << kNoWindowsBuild;
    for (const kxtest::HostPlatform& windows : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(windows.name);
        std::string dll = windows.libraries.at("none");
        for (char& c : dll) c = c == '/' ? '\\' : c;
        const auto r = RunProgram(kxtest::WithRunner(windows, {windows.tests_dir + "/kxpe_probe.exe",
                                                               "Z:" + dll}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("kxver: " KX_PROJECT_VERSION ".0"), std::string::npos) << r.out;
    }
}
#endif

std::string ObjdumpOf(const kxtest::HostPlatform& windows, const std::string& flag,
                      const std::string& file) {
    const auto r = RunProgram({windows.objdump, flag, file}, "", {{"TZ", "UTC"}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(LibraryExportsTest, DllExportsExactlyTheFourNamesWithOrdinalsInSortedOrder) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << kNoWindowsBuild;
    for (const kxtest::HostPlatform& windows : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(windows.name);
        for (const auto& [variant, dll] : windows.libraries) {
            SCOPED_TRACE(variant);
            const std::string out = ObjdumpOf(windows, "-p", dll);
            EXPECT_NE(out.find("Export Address Table -- Ordinal Base 1\n"
                               "\t[   0] +base[   1] "),
                      std::string::npos);
            const std::string names = "[Ordinal/Name Pointer] Table\n"
                                      "\t[   0] KxProfileGetA\n"
                                      "\t[   1] KxProfileGetW\n"
                                      "\t[   2] _KxVerGetA@12\n"
                                      "\t[   3] _KxVerGetW@12\n\n";
            const std::size_t at = out.find("[Ordinal/Name Pointer] Table");
            ASSERT_NE(at, std::string::npos) << out;
            EXPECT_EQ(out.substr(at, names.size()), names);
            EXPECT_NE(out.find("\tExport Address Table \t\t00000004\n"), std::string::npos) << out;
        }
    }
}

// The DLL names it needs, from `objdump -p`.
std::vector<std::string> DllImports(const std::string& objdump_p) {
    std::vector<std::string> names;
    std::stringstream stream(objdump_p);
    for (std::string line; std::getline(stream, line);) {
        const std::size_t at = line.find("DLL Name: ");
        if (at != std::string::npos) names.push_back(line.substr(at + 10));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LibraryExportsTest, DllIsHardenedStrippedAndImportsOnlySystemDlls) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << kNoWindowsBuild;
    for (const kxtest::HostPlatform& windows : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(windows.name);
        const bool x86 = windows.name == "windows";
        for (const auto& [variant, dll] : windows.libraries) {
            SCOPED_TRACE(variant);
            const std::string headers = ObjdumpOf(windows, "-p", dll);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(headers, m, std::regex("\nDllCharacteristics\t([0-9a-f]{8})\n")))
                << headers;
            const unsigned long flags = std::stoul(m[1], nullptr, 16);
            EXPECT_NE(flags & 0x0040u, 0u) << "DYNAMIC_BASE";
            EXPECT_NE(flags & 0x0100u, 0u) << "NX_COMPAT";
            // x86 only: the x64 DLL's exceptions unwind through its function tables.
            if (x86) {
                EXPECT_NE(flags & 0x0400u, 0u) << "NO_SEH";
            } else {
                EXPECT_NE(flags & 0x0020u, 0u) << "HIGH_ENTROPY_VA";
            }
            // Relocations, without which DYNAMIC_BASE does not move the image.
            EXPECT_NE(headers.find("Base Relocation Directory [.reloc]"), std::string::npos);
            // The stack protector's runtime is linked in: no libssp-0.dll, nor
            // any other DLL than Windows' own.
            EXPECT_EQ(DllImports(headers),
                      (std::vector<std::string>{"ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"}));
            // No link time in the header, so that builds are reproducible.
            EXPECT_NE(headers.find("Time/Date\t\tThu Jan  1 00:00:00 1970\n"), std::string::npos);

            // Stripped: no symbols and no debug sections, and a debug link to
            // the separate file beside it, which holds them.
            const std::string sections = ObjdumpOf(windows, "-h", dll);
            EXPECT_EQ(sections.find(".debug_"), std::string::npos) << sections;
            EXPECT_NE(sections.find(".gnu_debuglink"), std::string::npos) << sections;
            const std::string link = ObjdumpOf(windows, "-s", dll);
            EXPECT_NE(link.find("kxprofile.dll.de"), std::string::npos) << "the link names the file";
            EXPECT_NE(ObjdumpOf(windows, "-t", dll).find("SYMBOL TABLE:\nno symbols\n"), std::string::npos);
            const std::string debug_sections = ObjdumpOf(windows, "-h", dll + ".debug");
            EXPECT_NE(debug_sections.find(".debug_info"), std::string::npos) << debug_sections;
            // The stack protector is in the code: its guard is checked.
            const std::string debug_symbols = ObjdumpOf(windows, "-t", dll + ".debug");
            EXPECT_NE(debug_symbols.find("__stack_chk_fail"), std::string::npos);

            // Nothing registers an SEH handler: no instruction writes the head
            // of the handler chain at fs:0.
            if (x86) {
                const std::string code = ObjdumpOf(windows, "-d", dll);
                EXPECT_FALSE(std::regex_search(code, std::regex(",%fs:0x0\\b")))
                    << "an SEH handler is registered";
                EXPECT_EQ(headers.find("SEH Handler"), std::string::npos);
            }
        }
    }
}

}  // namespace
