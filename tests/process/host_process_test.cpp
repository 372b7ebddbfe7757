// The library as a host sees it: each query made by a host program in a
// fresh process, against library files made with kxsign the way users make
// them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <regex>
#include <sstream>

#include "hosts.h"
#include "output_functions.h"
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

// The test locales, one a code page: under Wine their language and
// territory select the code page. C.UTF-8 is a Linux code page only.
struct TestLocale {
    const char* name;
    bool linux_only;
};
const TestLocale kLocales[] = {{"C", false},
                               {"C.UTF-8", true},
                               {"en_US.CP1252", false},
                               {"ru_RU.CP1251", false},
                               {"ja_JP.WINDOWS-31J", false},
                               {"zh_CN.GBK", false}};

std::u16string TextOf(const std::vector<unsigned char>& bytes, std::size_t skip) {
    std::u16string text;
    for (std::size_t i = skip; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    }
    return text;
}

// Rewrites the signature on the line of `key` (from the "," to the line's
// end) in fullwidth digits and letters: all of it, or its first digit.
// Returns the form of the first unit.
char16_t Fullwidth(std::u16string& text, std::u16string_view key, bool all) {
    const std::size_t line = text.find(u"\n" + std::u16string(key) + u"=");
    const std::size_t start = line == std::u16string::npos ? 0 : line + 1;
    EXPECT_TRUE(line != std::u16string::npos || text.rfind(std::u16string(key) + u"=", 0) == 0);
    std::size_t at = text.find(u',', start) + 1;
    const std::size_t end = text.find(u'\r', at);
    for (; at < end; ++at) {
        text[at] = static_cast<char16_t>(text[at] - 0x20 + 0xFF00);
        if (!all) break;
    }
    return text[text.find(u',', start) + 1];
}

std::string UnitName(char16_t unit) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", unsigned(unit));
    return name;
}

// Signed by kxsign, then one line's signature rewritten in look-alike
// digits: no build, no locale and no code page serves it, and kxsign
// check says why, in every locale alike.
TEST(HostProcessTest, SignaturesInLookAlikeDigitsAreNeverServed) {
    kxtest::TempDir dir;
    const std::string key = kxtest::DataPath("vectors/test-private.der");
    const std::string pub = kxtest::DataPath("vectors/test-public.der");
    kxtest::WriteText(dir / "in.txt", "greeting=hello\nedition=Professional\nseats=25\n");
    ASSERT_EQ(RunProgram({KX_KXSIGN, "table", key, dir / "in.txt", dir / "signed.bin"}).status, 0);
    ASSERT_EQ(RunProgram({KX_KXSIGN, "ini", key, dir / "in.txt", dir / "signed.data"}).status, 0);

    std::u16string table = TextOf(kxtest::ReadBytes(dir / "signed.bin"), 0);
    const char16_t table_all = Fullwidth(table, u"edition", true);
    const char16_t table_first = Fullwidth(table, u"seats", false);
    kxtest::WriteBytes(dir / "table.bin", kxtest::Utf16le(table));
    std::u16string ini = TextOf(kxtest::ReadBytes(dir / "signed.data"), 2);
    const char16_t ini_all = Fullwidth(ini, u"edition", true);
    const char16_t ini_first = Fullwidth(ini, u"seats", false);
    std::vector<unsigned char> ini_bytes = kxtest::Utf16le(ini);
    ini_bytes.insert(ini_bytes.begin(), {0xFF, 0xFE});
    kxtest::WriteBytes(dir / "kxprofile_r.data", ini_bytes);

    const std::string why = ": the signature holds characters that are not hex digits: ";
    const std::string count = " at digit 1 (only 0-9, A-F and a-f count)\n";
    const std::string table_report = "line 1: stored as key \"greeting\"\n"
                                     "line 2: skipped" + why + UnitName(table_all) + count +
                                     "line 3: skipped" + why + UnitName(table_first) + count +
                                     "1 stored, 2 skipped\n";
    const std::string ini_report = "read as UTF-16LE, as its byte-order mark says: no code page "
                                   "applies\n"
                                   "line 2: key \"greeting\": served: \"hello\"\n"
                                   "line 3: key \"edition\": skipped" + why + UnitName(ini_all) +
                                   count + "line 4: key \"seats\": skipped" + why +
                                   UnitName(ini_first) + count + "1 served, 2 skipped\n";
    const std::vector<std::string> answers = {Answer(10, u"hello"), Answer(10, u"hello"), "0",
                                              "0", "0", "0"};
    for (const TestLocale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const std::map<std::string, std::string> env = {{"LOCPATH", KX_TEST_LOCALES},
                                                        {"LC_ALL", locale.name}};
        const auto table_check = RunProgram({KX_KXSIGN, "check", pub, dir / "table.bin"}, "", env);
        EXPECT_EQ(table_check.status, 1);
        EXPECT_EQ(table_check.out, table_report);
        const auto ini_check = RunProgram({KX_KXSIGN, "check", pub, dir / "kxprofile_r.data"}, "", env);
        EXPECT_EQ(ini_check.status, 1);
        EXPECT_EQ(ini_check.out, ini_report);

        for (kxtest::HostPlatform platform : kxtest::HostPlatforms()) {
            if (platform.wine && locale.linux_only) continue;
            SCOPED_TRACE(platform.name);
            const std::string library = dir / (platform.name + "-" + platform.library_file);
            if (!std::filesystem::exists(library)) {
                ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", dir / "table.bin",
                                      platform.libraries.at("none"), library}).status, 0);
            }
            platform.libraries["look-alike"] = library;
            const std::vector<std::string> args = {"--threads", "2", "greeting", "edition",
                                                   "seats"};
            kxtest::TempDir with_table, with_file;
            EXPECT_EQ(kxtest::RunHost(platform, "look-alike", with_table, args, env), answers);
            std::filesystem::copy_file(dir / "kxprofile_r.data", with_file / "kxprofile_r.data");
            EXPECT_EQ(kxtest::RunHost(platform, "none", with_file, args, env), answers);
        }
    }
}

// A signature covers the value's code units and nothing else: not its key,
// not the product, not a date. Lines moved to another key or another
// product's file made with the same key pair, and an older file put back,
// are all served, as docs/security.md says.
TEST(HostProcessTest, ASignatureCoversTheValueOnly) {
    kxtest::TempDir dir;
    const std::string key = kxtest::DataPath("vectors/test-private.der");
    auto sign = [&](const std::string& name, const std::string& command, const std::string& text) {
        kxtest::WriteText(dir / (name + ".txt"), text);
        EXPECT_EQ(RunProgram({KX_KXSIGN, command, key, dir / (name + ".txt"), dir / name}).status, 0);
        return kxtest::ReadBytes(dir / name);
    };
    // Moves the line of `from` to the key `to`, value and signature as signed.
    auto move = [](std::vector<unsigned char> bytes, std::size_t skip, std::u16string_view from,
                   std::u16string_view to) {
        std::u16string text = TextOf(bytes, skip);
        const std::size_t at = text.find(u"\n" + std::u16string(from) + u"=");
        EXPECT_NE(at, std::u16string::npos);
        text.replace(at + 1, from.size(), to);
        std::vector<unsigned char> out(bytes.begin(), bytes.begin() + static_cast<long>(skip));
        const std::vector<unsigned char> units = kxtest::Utf16le(text);
        out.insert(out.end(), units.begin(), units.end());
        return out;
    };
    const auto table = sign("table.bin", "table", "greeting=hello\nseats=25\n");
    const auto product_a = sign("a.data", "ini", "edition=Professional\nseats=500\n");
    const auto product_b = sign("b.data", "ini", "edition=Basic\nseats=5\n");
    // What an earlier release's file said, when the edition was a trial.
    const auto release_1 = sign("r1.data", "ini", "edition=Trial\n");
    kxtest::WriteBytes(dir / "moved.bin", move(table, 0, u"seats", u"admins"));
    // Product B's file with product A's line for its seats.
    std::vector<unsigned char> mixed = product_b;
    {
        std::u16string a = TextOf(product_a, 2), b = TextOf(product_b, 2);
        const std::size_t from = a.find(u"seats="), to = b.find(u"seats=");
        b.replace(to, b.find(u'\n', to) - to, a.substr(from, a.find(u'\n', from) - from));
        mixed.resize(2);
        const std::vector<unsigned char> units = kxtest::Utf16le(b);
        mixed.insert(mixed.end(), units.begin(), units.end());
    }
    struct Case {
        const char* name;
        std::string table;  // embedded into the library; empty: none
        std::vector<unsigned char> fallback;
        std::vector<std::string> keys;
        std::vector<std::string> expected;
    } cases[] = {
        {"a table line moved to another key", dir / "moved.bin", {}, {"admins", "seats"},
         {Answer(4, u"25"), "0"}},
        {"a line of another product's file signed with the same key pair", "", mixed,
         {"seats", "edition"}, {Answer(6, u"500"), Answer(10, u"Basic")}},
        {"an older file put back", "", release_1, {"edition"}, {Answer(10, u"Trial")}},
        {"a fallback line moved to another key", "", move(product_b, 2, u"seats", u"admins"),
         {"admins"}, {Answer(2, u"5")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (kxtest::HostPlatform platform : kxtest::HostPlatforms()) {
            SCOPED_TRACE(platform.name);
            std::string variant = "none";
            if (!c.table.empty()) {
                const std::string library = dir / (platform.name + "-moved-" + platform.library_file);
                ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", c.table, platform.libraries.at("none"),
                                      library}).status, 0);
                platform.libraries[variant = "moved"] = library;
            }
            kxtest::TempDir run;
            if (!c.fallback.empty()) kxtest::WriteBytes(run / "kxprofile_r.data", c.fallback);
            EXPECT_EQ(kxtest::RunHost(platform, variant, run, c.keys), c.expected);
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
    // Two good lines and one in fullwidth digits, which no locale may read as hex.
    const std::string mixed = dir / "mixed.bin";
    kxtest::WriteBytes(mixed, kxtest::Utf16le(kxtest::ExpandSignatures(
                                  u"k=v,$v\r\nw=x,$x\r\nf=y,$^y\r\n")));
    kxtest::WriteBytes(dir / "empty.bin", {});
    // Beside the host, and in the current directory of some cases.
    const std::string file = dir / "kxprofile_r.data";
    kxtest::WriteText(file, kxsign::Utf16ToUtf8(kxtest::ExpandSignatures(
                                u"[kxprofile_r]\r\nk=hello,$hello\r\n")));
    const std::string host = dir / "host";
    struct Case {
        std::string name;
        std::string table;
        std::vector<std::string> options;
        std::string answer;
        std::vector<std::string> reads = {};  // the data files read
        std::size_t stored = 0;
        int lookups = 1;
        std::string cwd = "";
    };
    std::vector<Case> cases = {
        {"table with an entry", table, {"--exe", host}, Answer(2, u"v"), {}, 1},
        {"no table: the set-up is still not repeated, the file answers", dir / "empty.bin",
         {"--exe", host}, Answer(10, u"hello"), {file}},
        {"the executable's path cannot be had: the current directory's file is not read",
         dir / "empty.bin", {"--no-exe"}, "0", {}, 0, 1, dir.path()},
        {"an executable directly in /: its data files are in /", dir / "empty.bin",
         {"--exe", "/host"}, "0", {"/kxprofile_r.data"}},
        // Crypto that cannot check a signature is no verdict on one: the
        // file must not stand in for the table.
        {"the crypto cannot be registered", table, {"--exe", host, "--fill-crypto"}, "0", {}, 0,
         0},
    };
    // Whatever the locale of the first callers, and even when no code-page
    // conversion could be made, the set-up stores the same entries.
    for (const TestLocale& locale : kLocales) {
        cases.push_back({std::string("first callers in ") + locale.name, mixed,
                         {"--exe", host, "--locale", locale.name, "--fail-iconv"}, Answer(2, u"v"),
                         {}, 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {kxtest::BinPath("setup_probe"), "once", "24", c.table, "k"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const auto r = RunProgram(argv, "", {{"LOCPATH", KX_TEST_LOCALES}}, c.cwd);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = "lookups " + std::to_string(c.lookups) + "\n";
        for (int i = 0; i < 24; ++i) expected += c.answer + "\n";
        expected += "again " + c.answer + "\n";
        for (const std::string& read : c.reads) expected += "read " + read + "\n";
        expected += "store " + std::to_string(c.stored) + "\n";
        EXPECT_EQ(r.out, expected);
    }
}

// Data files are read only from a directory that holds the executable:
// not when it runs from memory ("/memfd:NAME (deleted)", whose directory
// would be "/"), nor when it was deleted or replaced since it started
// ("PATH (deleted)": whatever is in that directory now is no part of it).
// setup_probe lists every data file the library would read, with the real
// executable path; started through memfd_exec it runs from a memfd.
TEST(HostDirectoryTest, AnExecutableWithoutADirectoryReadsNoDataFile) {
    kxtest::TempDir dir;
    kxtest::WriteBytes(dir / "empty.bin", {});
    const std::string probe = kxtest::BinPath("setup_probe");
    const std::string probe_dir = probe.substr(0, probe.rfind('/') + 1);
    struct Case {
        const char* name;
        std::vector<std::string> launcher;
        std::string reads;
    } cases[] = {
        {"started from its file", {}, "read " + probe_dir + "kxprofile_r.data\n"},
        {"started from a memfd", {kxtest::BinPath("memfd_exec"), "host"}, ""},
        {"started from a memfd named like a path", {kxtest::BinPath("memfd_exec"), "x/../host"},
         ""},
        {"started from a memfd without a name", {kxtest::BinPath("memfd_exec"), ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.launcher;
        for (const std::string& a : {probe, std::string("once"), std::string("1"),
                                     std::string(dir / "empty.bin"), std::string("k")}) {
            argv.push_back(a);
        }
        const auto r = RunProgram(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "lookups 1\n0\nagain 0\n" + c.reads + "store 0\n");
    }

    // The library itself, in a host beside its data files.
    const std::string version = "[App]\r\nver=2.1.0\r\n";
    const std::string fallback = kxsign::Utf16ToUtf8(
        kxtest::ExpandSignatures(u"[kxprofile_r]\r\nk=hello,$hello\r\n"));
    const kxtest::HostPlatform linux_host = kxtest::HostPlatforms().front();
    kxtest::HostPlatform from_memory = linux_host;
    from_memory.runner = {kxtest::BinPath("memfd_exec"), "host"};
    struct HostCase {
        const char* name;
        const kxtest::HostPlatform& platform;
        std::vector<std::string> before;  // profile_host's options before the query
        bool read;
    } host_cases[] = {
        {"as started", linux_host, {}, true},
        {"renamed in its directory since it started", linux_host,
         {"--rename", "DIR/host", "DIR/host (deleted)"}, true},
        {"replaced since it started", linux_host, {"--rename", "DIR/other", "DIR/host"}, false},
        {"started from a memfd", from_memory, {}, false},
    };
    for (const HostCase& c : host_cases) {
        for (const bool version_query : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (version_query ? ", version" : ", profile"));
            kxtest::TempDir here;
            kxtest::WriteText(here / "kxver.data", version);
            kxtest::WriteText(here / "kxprofile_r.data", fallback);
            kxtest::WriteText(here / "other", "another program");
            std::vector<std::string> args = c.before;
            const std::vector<std::string> query =
                version_query ? std::vector<std::string>{"--fn", "KxVerGetW", "App"}
                              : std::vector<std::string>{"k"};
            args.insert(args.end(), query.begin(), query.end());
            const std::string expected =
                !c.read ? "0" : version_query ? Answer(10, u"2.1.0") : Answer(10, u"hello");
            EXPECT_EQ(kxtest::RunHost(c.platform, "none", here, args),
                      std::vector<std::string>{expected});
        }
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

constexpr const char* kNoWindowsBuild =
    "no Windows build is configured (KXPROFILE_WINDOWS_TESTS, KXPROFILE_WINDOWS64_TESTS)";

TEST(HostProcessTest, KxsignEmbedsATableIntoTheDll) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << kNoWindowsBuild;
    for (kxtest::HostPlatform windows : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(windows.name);
        kxtest::TempDir dir;
        const std::string dll = dir / "kxprofile.dll";
        ASSERT_EQ(RunProgram({KX_KXSIGN, "embed", "--allow-unverified",
                              kxtest::DataPath("tables/unverified.table"),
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

// The functions a DLL imports, from `objdump -p`.
std::set<std::string> ImportedFunctions(const std::string& objdump_p) {
    std::set<std::string> names;
    const std::size_t begin = objdump_p.find("The Import Tables");
    const std::size_t end = objdump_p.find("The Export Tables");
    if (begin == std::string::npos) return names;
    std::stringstream stream(objdump_p.substr(begin, end == std::string::npos ? end : end - begin));
    const std::regex entry("^\\t[0-9a-f]+\\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_@]*)$");
    std::smatch m;
    for (std::string line; std::getline(stream, line);) {
        if (std::regex_match(line, m, entry)) names.insert(m[1]);
    }
    return names;
}

// Nothing of the library's own, nor of its private crypto (whose argument
// check returns an error instead of printing and aborting), prints into the
// host or ends it. What the DLL still imports of that kind comes from the
// toolchain's runtime, linked statically, each named here with what needs it.
TEST(LibraryExportsTest, DllImportsNoPrintingOrAbortingFunctionButTheRuntimes) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << kNoWindowsBuild;
    const std::set<std::string> allowed = {
        // The stack protector (libssp's ssp.o): writes its alarm to the console and exits.
        "_write", "_exit",
        // The C runtime's start-up: dllcrt2.o ends a failed start-up; pseudo-reloc.o
        // reports a relocation it cannot apply on stderr and aborts.
        "_amsg_exit", "abort", "fwrite", "vfprintf", "_iob", "__iob_func",
        // The C++ runtime's last resort (std::terminate's handler, vterminate.o),
        // reached only by an exception that nothing catches, which the exports prevent.
        "fputs", "fputc",
        // winpthreads, under the C++ runtime's thread-safe statics and unwinder:
        // its internal consistency checks.
        "fprintf", "printf", "exit", "OutputDebugStringA",
    };
    for (const kxtest::HostPlatform& windows : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(windows.name);
        for (const auto& [variant, dll] : windows.libraries) {
            SCOPED_TRACE(variant);
            const std::set<std::string> imports = ImportedFunctions(ObjdumpOf(windows, "-p", dll));
            ASSERT_NE(imports.count("GetModuleFileNameW"), 0u) << "no import table read";
            std::string unexpected;
            for (const std::string& name : imports) {
                if (kxtest::PrintingOrAbortingFunctions().count(name) != 0 &&
                    allowed.count(name) == 0) {
                    unexpected += " " + name;
                }
            }
            EXPECT_EQ(unexpected, "");
            // The crypto's printing and aborting argument check is not linked in.
            const std::string symbols = ObjdumpOf(windows, "-t", dll + ".debug");
            ASSERT_TRUE(std::regex_search(symbols, std::regex(" _?rsa_verify_hash_ex\n")))
                << "the debug file's symbols were not read";
            EXPECT_FALSE(std::regex_search(symbols, std::regex(" _?crypt_argchk\n")));
        }
    }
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
