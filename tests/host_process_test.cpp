// The library as a host sees it: each query made by a host program in a
// fresh process, against library files made with kxsign the way users make
// them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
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

// Names in `nm` output: the last field, without a symbol version.
std::set<std::string> SymbolNames(const std::string& nm_output) {
    std::set<std::string> names;
    std::stringstream stream(nm_output);
    for (std::string line; std::getline(stream, line);) {
        if (line.empty() || line.back() == ':') continue;  // archive member headers
        std::string name = line.substr(line.rfind(' ') + 1);
        names.insert(name.substr(0, name.find('@')));
    }
    names.erase("");
    return names;
}

// The library carries its own LibTomCrypt and LibTomMath: none of their
// symbols is exported, and none is imported, so a host's own copy can
// neither be changed by the library nor stand in for it.
TEST(LibraryExportsTest, NoCryptoSymbolCrossesTheLibraryBoundary) {
    std::set<std::string> crypto;
    std::stringstream archives(KX_CRYPTO_ARCHIVES);
    for (std::string archive; std::getline(archives, archive, '|');) {
        const auto r = RunProgram({"/usr/bin/nm", "-g", "--defined-only", archive});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::set<std::string> names = SymbolNames(r.out);
        crypto.insert(names.begin(), names.end());
    }
    // What the system's shared copies define counts too.
    for (const char* shared : {"/usr/lib/" KX_MULTIARCH "/libtomcrypt.so.1",
                               "/usr/lib/" KX_MULTIARCH "/libtommath.so.1"}) {
        if (!std::filesystem::exists(shared)) continue;
        const auto r = RunProgram({"/usr/bin/nm", "-D", "--defined-only", shared});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::set<std::string> names = SymbolNames(r.out);
        crypto.insert(names.begin(), names.end());
    }
    // The check means something only if it knows the calls the library makes.
    for (const char* used : {"rsa_import", "rsa_verify_hash_ex", "register_hash", "ltc_mp",
                             "ltm_desc", "mp_exptmod"}) {
        ASSERT_EQ(crypto.count(used), 1u) << used;
    }
    for (const char* library : {KX_LIBRARY, KX_TEST_LIBRARY, KX_TABLED_LIBRARY}) {
        SCOPED_TRACE(library);
        const auto symbols = RunProgram({"/usr/bin/nm", "-D", library});
        ASSERT_EQ(symbols.status, 0) << symbols.err;
        std::vector<std::string> crossing;
        for (const std::string& name : SymbolNames(symbols.out)) {
            if (crypto.count(name) != 0) crossing.push_back(name);
        }
        EXPECT_EQ(crossing, std::vector<std::string>{});
        const auto dynamic = RunProgram({"/usr/bin/readelf", "-d", library});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_EQ(dynamic.out.find("libtom"), std::string::npos) << dynamic.out;
    }
}

#ifdef KX_WINDOWS_TESTS_DIR
TEST(HostProcessTest, KxsignEmbedsATableIntoTheDll) {
    kxtest::TempDir dir;
    const std::string dll = dir / "kxprofile.dll";
    const std::string plain = std::string(KX_WINDOWS_TESTS_DIR) + "/lib/kxprofile.dll";
    ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", kxtest::DataPath("tables/unverified.table"), plain,
                          dll}).status, 0);
    // Replaced in place by the signed table: what counts is the last embed.
    ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", kxtest::DataPath("tables/basic.table"), dll, dll})
                  .status, 0);
    kxtest::HostPlatform windows = kxtest::HostPlatforms().back();
    ASSERT_TRUE(windows.wine);
    windows.libraries["embedded"] = dll;
    kxtest::TempDir run;
    EXPECT_EQ(kxtest::RunHost(windows, "embedded", run, {"greeting", "kanji"}),
              (std::vector<std::string>{Answer(10, u"hello"), Answer(4, u"日本")}));
}

TEST(LibraryExportsTest, DllCarriesTheLibraryVersion) {
    std::string dll = std::string(KX_WINDOWS_TESTS_DIR) + "/lib/kxprofile.dll";
    for (char& c : dll) c = c == '/' ? '\\' : c;
    const auto r = RunProgram({"/usr/bin/wine", std::string(KX_WINDOWS_TESTS_DIR) + "/kxpe_probe.exe",
                               "Z:" + dll});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kxver: " KX_PROJECT_VERSION ".0"), std::string::npos) << r.out;
}

TEST(LibraryExportsTest, DllExportsExactlyTheFourNamesWithOrdinalsInSortedOrder) {
    const auto r = RunProgram({"/usr/bin/i686-w64-mingw32-objdump", "-p",
                               std::string(KX_WINDOWS_TESTS_DIR) + "/lib/kxprofile.dll"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Export Address Table -- Ordinal Base 1\n"
                         "\t[   0] +base[   1] "),
              std::string::npos);
    const std::string names = "[Ordinal/Name Pointer] Table\n"
                              "\t[   0] KxProfileGetA\n"
                              "\t[   1] KxProfileGetW\n"
                              "\t[   2] _KxVerGetA@12\n"
                              "\t[   3] _KxVerGetW@12\n\n";
    const std::size_t at = r.out.find("[Ordinal/Name Pointer] Table");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at, names.size()), names);
    EXPECT_NE(r.out.find("\tExport Address Table \t\t00000004\n"), std::string::npos) << r.out;
}
#endif

}  // namespace
