// kxsign as its users run it: exit statuses, messages, files it writes and
// refuses to write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "hosts.h"
#include "test_support.h"

namespace {

using kxtest::RunProgram;

const std::string kKxsign = KX_KXSIGN;

std::string TestKey(const char* name) { return kxtest::DataPath(std::string("vectors/") + name); }

std::string VectorSignature(const std::string& name) {
    for (const auto& row : kxtest::ReadTsv(kxtest::DataPath("vectors/signatures.tsv"))) {
        if (row.at("case") == name) return row.at("signature");
    }
    return "";
}

TEST(KxsignTest, SignMatchesTheKnownAnswersWithEitherKeyFormat) {
    const std::string expected = "hello," + VectorSignature("ascii") + "\n";
    for (const char* key : {"test-private.der", "test-private.pem"}) {
        SCOPED_TRACE(key);
        const auto r = RunProgram({kKxsign, "sign", TestKey(key), "hello"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    const auto piped = RunProgram({kKxsign, "sign", TestKey("test-private.der")}, "hello\r\nhello\n");
    EXPECT_EQ(piped.out, expected + expected);
}

TEST(KxsignTest, KeygenMakesAUsablePairAndNeverReplacesAFile) {
    kxtest::TempDir dir;
    const std::string priv = dir / "new.key", pub = dir / "new.pub";
    ASSERT_EQ(RunProgram({kKxsign, "keygen", priv, pub}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(kxtest::ReadBytes(pub).size(), 140u);

    const auto again = RunProgram({kKxsign, "keygen", priv, dir / "other.pub"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(priv + ": already exists"), std::string::npos) << again.err;
    EXPECT_FALSE(std::ifstream(dir / "other.pub").good());

    // What the new private key signs, the new public key accepts, and the
    // test key does not.
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", priv, dir / "in.txt", dir / "t.bin"}).status, 0);
    EXPECT_EQ(RunProgram({kKxsign, "check", pub, dir / "t.bin"}).status, 0);
    const auto other = RunProgram({kKxsign, "check", TestKey("test-public.der"), dir / "t.bin"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("line 1: skipped: the signature does not verify"), std::string::npos);
}

TEST(KxsignTest, FailuresSayWhatAndExitNonzero) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "bad.txt", "ok=1\nk=v,w\n");
    kxtest::WriteText(dir / "junk.so", "not a library");
    kxtest::WriteText(dir / "table.bin", "t");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "usage: kxsign COMMAND"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"sign"}, "usage: kxsign sign PRIVATE [VALUE...]"},
        {{"sign", dir / "missing.key", "v"}, dir / "missing.key" + ": cannot open"},
        {{"sign", TestKey("test-public.der"), "v"}, "holds a public key; signing needs the private key"},
        {{"sign", TestKey("test-private.der"), ""}, "cannot sign an empty value"},
        {{"table", TestKey("test-private.der"), dir / "bad.txt", dir / "out.bin"},
         dir / "bad.txt" + ": line 2: value holds \",\""},
        {{"embed", dir / "table.bin", dir / "junk.so", dir / "out.so"}, dir / "junk.so" + ": "},
        {{"check", TestKey("test-private.der"), dir / "table.bin"}, "not a 140-byte DER"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), kKxsign);
        SCOPED_TRACE(c.message);
        const auto r = RunProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(std::ifstream(dir / "out.bin").good());
    EXPECT_FALSE(std::ifstream(dir / "out.so").good());
}

TEST(KxsignTest, EveryCommandHasHelp) {
    for (const char* command : {"keygen", "sign", "table", "embed", "check"}) {
        SCOPED_TRACE(command);
        const auto r = RunProgram({kKxsign, command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: kxsign ") + command, 0), 0u) << r.out;
    }
    EXPECT_EQ(RunProgram({kKxsign, "--help"}).status, 0);
}

TEST(KxsignTest, EmbedReplacesTheTableInPlace) {
    kxtest::TempDir dir;
    const std::string lib = dir / "libkxprofile.so";
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "one.txt", "k=first\n");
    kxtest::WriteText(dir / "two.txt", "k=second\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "one.txt", dir / "one.bin"}).status, 0);
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "two.txt", dir / "two.bin"}).status, 0);
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "one.bin", KX_TEST_LIBRARY, lib}).status, 0);
    const auto size_once = kxtest::ReadBytes(lib).size();
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "two.bin", lib, lib}).status, 0);
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "one.bin", lib, lib}).status, 0);
    EXPECT_EQ(kxtest::ReadBytes(lib).size(), size_once);
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "two.bin", lib, lib}).status, 0);
    const auto r = RunProgram({kxtest::BinPath("profile_host"), lib, "k"});
    EXPECT_EQ(r.out, "12 0073,0065,0063,006F,006E,0064\n") << r.err;
}

TEST(KxsignTest, IniWritesAFallbackFileTheLibraryServes) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "in.txt", "greeting=hello\nключ=значение\n");
    ASSERT_EQ(RunProgram({kKxsign, "ini", key, dir / "in.txt", dir / "kxprofile_r.data"}).status, 0);
    const auto bytes = kxtest::ReadBytes(dir / "kxprofile_r.data");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);  // UTF-16LE with a byte-order mark
    EXPECT_EQ(bytes[1], 0xFE);
    const auto check = RunProgram({kKxsign, "check", TestKey("test-public.der"), dir / "kxprofile_r.data"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "line 2: key \"greeting\": served: \"hello\"\n"
                         "line 3: key \"ключ\": served: \"значение\"\n2 served, 0 skipped\n");

    // Keys the INI reader cannot tell apart are refused before signing.
    kxtest::WriteText(dir / "case.txt", "Key=a\nkey=b\n");
    const auto refused = RunProgram({kKxsign, "ini", key, dir / "case.txt", dir / "case.data"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("line 2: key \"key\" is the key of line 1 to the INI reader"),
              std::string::npos)
        << refused.err;
}

// kxquery on each platform, kxquery.exe under Wine: the library beside it,
// the command line read whole (as UTF-16 on Windows).
TEST(KxqueryTest, QueriesTheLibraryBesideIt) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const std::string exe = dir / (platform.wine ? "kxquery.exe" : "kxquery");
        std::filesystem::copy_file(
            platform.wine ? platform.tests_dir + "/../tools/kxquery/kxquery.exe" : KX_KXQUERY, exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        std::filesystem::copy_file(platform.libraries.at("none"), dir / platform.library_file);
        kxtest::WriteText(dir / "in.txt", "greeting=hello\nключ=значение\n");
        ASSERT_EQ(RunProgram({kKxsign, "ini", TestKey("test-private.der"), dir / "in.txt",
                              dir / "kxprofile_r.data"}).status, 0);
        kxtest::WriteText(dir / "kxver.data", "[App]\nver=2.1.0\n");
        struct Case {
            std::vector<std::string> args;
            std::string out;
        } cases[] = {
            {{"profile", "greeting", "missing"}, "greeting\t10\thello\nmissing\t0\t\n"},
            {{"--hex", "profile", "greeting"}, "greeting\t10\t0068 0065 006C 006C 006F\n"},
            {{"profile", "ключ"}, "ключ\t16\tзначение\n"},
            {{"--ansi", "profile", "greeting"}, "greeting\t10\thello\n"},
            {{"version", "App", "app", ""}, "App\t10\t2.1.0\napp\t10\t2.1.0\n\t-1\t\n"},
            {{"--ansi", "--hex", "version", "App"}, "App\t10\t32 2E 31 2E 30\n"},
        };
        for (const Case& c : cases) {
            std::vector<std::string> argv = c.args;
            argv.insert(argv.begin(), exe);
            const auto r = RunProgram(kxtest::WithRunner(platform, argv), "", {{"LC_ALL", "C.UTF-8"}});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(RunProgram(kxtest::WithRunner(platform, {exe, "frob"})).status, 1);
        // Loaded by the path given, never found by name on a search path.
        const auto absent = RunProgram(kxtest::WithRunner(
            platform, {exe, "--library", dir / ("absent/" + platform.library_file), "profile", "greeting"}));
        EXPECT_EQ(absent.status, 1);
        EXPECT_NE(absent.err.find("cannot load the library"), std::string::npos) << absent.err;
    }
}

}  // namespace
