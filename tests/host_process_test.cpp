// The library as a host sees it: each query made by a host program in a
// fresh process, against library files made with kxsign the way users make
// them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "test_support.h"

namespace {

using kxtest::RunProgram;

std::string Hex(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : ",", unsigned(unit));
        out += buffer;
    }
    return out;
}

// "RESULT TEXT" as profile_host prints it.
std::string Answer(int result, std::u16string_view text) {
    return std::to_string(result) + (text.empty() ? "" : " " + Hex(text));
}

class HostProcessTest : public ::testing::Test {
protected:
    // Three libraries as users meet them: none carries a table, one carries
    // a table in which nothing verifies, one carries a signed table.
    static void SetUpTestSuite() {
        dir_ = new kxtest::TempDir;
        const std::string kxsign = KX_KXSIGN;
        const std::string key = kxtest::DataPath("vectors/test-private.der");
        for (const char* variant : {"none", "unverified", "signed"}) {
            std::filesystem::create_directories(*dir_ / variant);
        }
        std::filesystem::copy_file(KX_TEST_LIBRARY, *dir_ / "none/libkxprofile.so");

        const std::string table = *dir_ / "table.bin";
        ASSERT_EQ(RunProgram({kxsign, "table", key, kxtest::DataPath("tables/basic.txt"), table}).status, 0);
        ASSERT_EQ(RunProgram({kxsign, "embed", table, KX_TEST_LIBRARY, *dir_ / "signed/libkxprofile.so"}).status, 0);

        // The same lines with every signature's last digit changed.
        std::vector<unsigned char> bad = kxtest::ReadBytes(table);
        for (std::size_t i = 2; i + 6 <= bad.size(); i += 2) {
            if (bad[i + 2] == '\r' && bad[i + 4] == '\n') bad[i] = bad[i] == '0' ? '1' : '0';
        }
        kxtest::WriteBytes(*dir_ / "bad-table.bin", bad);
        ASSERT_EQ(RunProgram({kxsign, "embed", *dir_ / "bad-table.bin", KX_TEST_LIBRARY,
                       *dir_ / "unverified/libkxprofile.so"}).status, 0);
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::vector<std::string> Query(const std::string& variant,
                                          std::vector<std::string> args,
                                          const std::string& cwd = "") {
        args.insert(args.begin(), {kxtest::BinPath("profile_host"),
                                   *dir_ / (variant + "/libkxprofile.so")});
        const kxtest::RunResult r = RunProgram(args, "", {}, cwd);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::stringstream stream(r.out);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    static kxtest::TempDir* dir_;
};

kxtest::TempDir* HostProcessTest::dir_ = nullptr;

TEST_F(HostProcessTest, QueryRules) {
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
        EXPECT_EQ(Query(c.variant, c.args), std::vector<std::string>{c.expected});
    }
}

TEST_F(HostProcessTest, ConcurrentFirstQueriesAllSeeTheWholeStore) {
    const std::vector<std::string> lines = Query("signed", {"--threads", "32", "smile"});
    EXPECT_EQ(lines, std::vector<std::string>(32, Answer(4, u"\U0001F600")));
}

TEST_F(HostProcessTest, TableIsFoundAfterTheHostChangesDirectory) {
    // Loaded by a relative path, queried after a chdir.
    const kxtest::RunResult r =
        RunProgram({kxtest::BinPath("profile_host"), "./signed/libkxprofile.so", "--chdir", "/",
             "greeting"},
            "", {}, dir_->path());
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

}  // namespace
