// kxsign.exe and kxquery.exe under Wine, beside the Linux tools: the same
// commands write the same bytes; the command line and file names are
// Unicode; key files are for their owner alone; OUTPUT is replaced whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "hosts.h"
#include "test_support.h"

namespace {

using kxtest::RunProgram;
using kxtest::RunResult;
using kxtest::TempDir;
using kxtest::WinePath;

const std::string kWindowsTests = KX_WINDOWS_TESTS_DIR_OR_EMPTY;
const std::string kKxsign = KX_KXSIGN;
const std::string kKxquery = KX_KXQUERY;

std::string WindowsKxsign() { return kWindowsTests + "/../tools/kxsign/kxsign.exe"; }
std::string WindowsKxquery() { return kWindowsTests + "/../tools/kxquery/kxquery.exe"; }

// Wine's server and the system processes it starts, started apart with
// their output elsewhere: those that a run started would hold the run's
// output pipes open until they end, seconds later, and each run would wait.
void ShareWineServer() {
    RunProgram({"/usr/bin/env", "WINEARCH=win32", "WINEPREFIX=" KX_WINE_PREFIX, "/bin/sh", "-c",
                "(wineserver -p5; /usr/bin/wine \"$0\") </dev/null >/dev/null 2>&1",
                kWindowsTests + "/dacl_probe.exe"});
}

#define REQUIRE_WINDOWS_BUILD()                                                          \
    do {                                                                                 \
        if (kWindowsTests.empty()) GTEST_SKIP() << "no Windows build (KXPROFILE_WINDOWS_TESTS)"; \
        ShareWineServer();                                                               \
    } while (false)

// A UTF-8 locale for Wine's conversion of the command line: its ANSI code
// page is then 1252, so a narrow command line would lose the Cyrillic and
// CJK arguments below.
const std::map<std::string, std::string> kUtf8 = {{"LC_ALL", "C.UTF-8"}};

// Runs `program` (a .exe under Wine when `wine`) with `args`, in which
// "DIR/" at the start stands for `dir` and "KEY/" for the test keys' folder.
RunResult RunTool(bool wine, const std::string& program, const std::string& dir,
              std::vector<std::string> args, const std::string& input = "") {
    for (std::string& a : args) {
        if (a.rfind("DIR/", 0) == 0) a = dir + "/" + a.substr(4);
        if (a.rfind("KEY/", 0) == 0) a = kxtest::DataPath("vectors/" + a.substr(4));
        if (wine && a[0] == '/') a = WinePath(a);
    }
    args.insert(args.begin(), wine ? WinePath(program) : program);
    if (wine) {
        const std::vector<std::string> runner = kxtest::WineRunner();
        args.insert(args.begin(), runner.begin(), runner.end());
    }
    return RunProgram(args, input, kUtf8, dir);
}

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const char kProfile[] =
    "# a table with names and values from several scripts\n"
    "greeting=hello\n"
    "ключ=значение\n"
    "名前=日本語の値\n"
    "smile=\xF0\x9F\x98\x80 and \xC3\xA9\n";

// Both folders get the same inputs: a profile text, a DLL, a .so and an
// encrypted key with its passphrase file.
void Prepare(const std::string& dir) {
    kxtest::WriteText(dir + "/профиль.txt", kProfile);
    kxtest::WriteText(dir + "/bad.txt", "ok=1\nk=v,w\n");
    kxtest::WriteText(dir + "/pass", "correct horse\n");
    std::filesystem::copy_file(kWindowsTests + "/lib/kxprofile.dll", dir + "/kxprofile.dll");
    std::filesystem::copy_file(KX_TEST_LIBRARY, dir + "/libkxprofile.so");
}

TEST(WindowsTools, KxsignExeWritesWhatTheLinuxToolWrites) {
    REQUIRE_WINDOWS_BUILD();
    TempDir linux_dir, windows_dir;
    Prepare(linux_dir.path());
    Prepare(windows_dir.path());
    // The encrypted key is made once, by the Linux tool, and given to both.
    ASSERT_EQ(RunProgram({kKxsign, "keygen", "--passphrase-file", linux_dir / "pass",
                          linux_dir / "locked.key", linux_dir / "locked.pub"}).status, 0);
    for (const char* name : {"locked.key", "locked.pub"}) {
        std::filesystem::copy_file(linux_dir / name, windows_dir / name);
    }

    const struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::vector<std::string> outputs;  // files whose bytes must agree
    } cases[] = {
        {{"sign", "KEY/test-private.der", "hello", "значение", "日本語", "\xF0\x9F\x98\x80"}, "", 0, {}},
        {{"sign", "KEY/test-private.pem"}, "a\r\nзначение\nlast", 0, {}},
        {{"sign", "--passphrase-file", "DIR/pass", "DIR/locked.key", "ключ"}, "", 0, {}},
        {{"table", "--threads", "3", "KEY/test-private.der", "DIR/профиль.txt", "DIR/таблица.bin"}, "", 0,
         {"таблица.bin"}},
        {{"table", "KEY/test-private.der", "-", "DIR/piped.bin"}, kProfile, 0, {"piped.bin"}},
        {{"ini", "KEY/test-private.der", "DIR/профиль.txt", "DIR/kxprofile_r.data"}, "", 0,
         {"kxprofile_r.data"}},
        {{"embed", "DIR/таблица.bin", "DIR/kxprofile.dll", "DIR/вывод.dll"}, "", 0, {"вывод.dll"}},
        {{"embed", "DIR/piped.bin", "DIR/kxprofile.dll", "DIR/kxprofile.dll"}, "", 0, {"kxprofile.dll"}},
        {{"embed", "DIR/таблица.bin", "DIR/libkxprofile.so", "DIR/libkxprofile.so"}, "", 0,
         {"libkxprofile.so"}},
        {{"check", "KEY/test-public.der", "DIR/таблица.bin"}, "", 0, {}},
        {{"check", "KEY/test-public.der", "DIR/kxprofile_r.data"}, "", 0, {}},
        {{"check", "DIR/locked.pub", "DIR/kxprofile_r.data"}, "", 1, {}},
        {{"table", "KEY/test-private.der", "DIR/bad.txt", "DIR/refused.bin"}, "", 1, {}},
        {{"sign", "KEY/test-private.der", "ok", ""}, "", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const RunResult on_linux = RunTool(false, kKxsign, linux_dir.path(), c.args, c.input);
        const RunResult on_windows = RunTool(true, WindowsKxsign(), windows_dir.path(), c.args, c.input);
        ASSERT_EQ(on_linux.status, c.status) << on_linux.err;
        EXPECT_EQ(on_windows.status, c.status) << on_windows.err;
        EXPECT_EQ(on_windows.out, on_linux.out);
        if (c.status != 0 && c.args[0] != "check") {
            EXPECT_NE(on_windows.err.find("kxsign: "), std::string::npos) << on_windows.err;
        }
        for (const std::string& name : c.outputs) {
            const auto written = kxtest::ReadBytes(windows_dir / name);
            EXPECT_FALSE(written.empty()) << name;
            EXPECT_EQ(written, kxtest::ReadBytes(linux_dir / name)) << name;
        }
    }
    EXPECT_EQ(Listing(windows_dir.path()), Listing(linux_dir.path()));
}

// The owner and DACL of each file, as the probe prints them, after the
// line with the user's SID.
std::vector<std::string> Dacls(const std::string& dir, const std::vector<std::string>& files,
                               std::string& user) {
    std::vector<std::string> args = {kWindowsTests + "/dacl_probe.exe"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = RunTool(true, args[0], dir, {args.begin() + 1, args.end()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::stringstream stream(r.out);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.empty() || lines[0].rfind("user: ", 0) != 0) {
        ADD_FAILURE() << r.out;
        return {};
    }
    user = lines[0].substr(6);
    lines.erase(lines.begin());
    return lines;
}

// The trustees of the allowing entries of an SDDL DACL ("(A;;FA;;;SID)").
std::vector<std::string> Allowed(const std::string& sddl) {
    std::vector<std::string> trustees;
    for (std::size_t at = sddl.find("(A;"); at != std::string::npos; at = sddl.find("(A;", at + 1)) {
        const std::size_t end = sddl.find(')', at);
        const std::string entry = sddl.substr(at + 1, end - at - 1);
        trustees.push_back(entry.substr(entry.rfind(';') + 1));
    }
    return trustees;
}

TEST(WindowsTools, KeygenWritesAnOwnerOnlyPrivateKeyAndNeverReplacesOne) {
    REQUIRE_WINDOWS_BUILD();
    TempDir dir;
    const std::vector<std::string> keygen = {"keygen", "--no-passphrase", "DIR/секрет.key", "DIR/открытый.pub"};
    const RunResult made = RunTool(true, WindowsKxsign(), dir.path(), keygen);
    ASSERT_EQ(made.status, 0) << made.err;
    std::string user;
    const auto dacls = Dacls(dir.path(), {"DIR/секрет.key", "DIR/открытый.pub"}, user);
    ASSERT_EQ(dacls.size(), 2u);
    // The private key: its owner is the user, and only the user is let in
    // (Wine shows SYSTEM too, on every file).
    EXPECT_EQ(dacls[0].rfind("O:" + user + "D:", 0), 0u) << dacls[0];
    std::vector<std::string> trustees = Allowed(dacls[0]);
    EXPECT_NE(std::find(trustees.begin(), trustees.end(), user), trustees.end()) << dacls[0];
    for (const std::string& t : trustees) EXPECT_TRUE(t == user || t == "SY") << dacls[0];
    // The public key is for everyone to read.
    trustees = Allowed(dacls[1]);
    EXPECT_NE(std::find(trustees.begin(), trustees.end(), "WD"), trustees.end()) << dacls[1];

    const auto key = kxtest::ReadBytes(dir / "секрет.key");
    const RunResult again = RunTool(true, WindowsKxsign(), dir.path(), keygen);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists; not replacing it"), std::string::npos) << again.err;
    EXPECT_EQ(kxtest::ReadBytes(dir / "секрет.key"), key);

    // The new pair works with the Linux tool, both ways round.
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    ASSERT_EQ(RunTool(true, WindowsKxsign(), dir.path(), {"table", "DIR/секрет.key", "DIR/in.txt", "DIR/t.bin"})
                  .status, 0);
    EXPECT_EQ(RunTool(false, kKxsign, dir.path(), {"check", "DIR/открытый.pub", "DIR/t.bin"}).status, 0);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"in.txt", "t.bin", "открытый.pub", "секрет.key"}));
}

TEST(WindowsTools, OutputIsReplacedWholeAndOnlyARegularFile) {
    REQUIRE_WINDOWS_BUILD();
    TempDir dir;
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    const std::vector<std::string> bystanders = {".t.bin.kxsign-000000", "t.bin.tmp"};
    for (const std::string& name : bystanders) kxtest::WriteText(dir / name, "mine");
    kxtest::WriteText(dir / "t.bin", std::string(100000, 'x'));
    const std::vector<std::string> table = {"table", "KEY/test-private.der", "DIR/in.txt", "DIR/t.bin"};
    const RunResult r = RunTool(true, WindowsKxsign(), dir.path(), table);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto replaced = kxtest::ReadBytes(dir / "t.bin");
    ASSERT_EQ(RunTool(false, kKxsign, dir.path(), {"table", "KEY/test-private.der", "DIR/in.txt", "DIR/l.bin"})
                  .status, 0);
    EXPECT_EQ(replaced, kxtest::ReadBytes(dir / "l.bin"));
    for (const std::string& name : bystanders) EXPECT_EQ(kxtest::ReadText(dir / name), "mine");
    std::filesystem::remove(dir / "l.bin");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{".t.bin.kxsign-000000", "in.txt", "t.bin", "t.bin.tmp"}));

    // A symbolic link is written through and stays.
    std::filesystem::create_directory(dir / "real");
    kxtest::WriteText(dir / "real/linked.bin", "old");
    std::filesystem::create_symlink("real/linked.bin", dir / "link.bin");
    ASSERT_EQ(RunTool(true, WindowsKxsign(), dir.path(),
                      {"table", "KEY/test-private.der", "DIR/in.txt", "DIR/link.bin"}).status, 0);
    EXPECT_EQ(std::filesystem::read_symlink(dir / "link.bin"), "real/linked.bin");
    EXPECT_EQ(kxtest::ReadBytes(dir / "real/linked.bin"), replaced);
    EXPECT_EQ(Listing(dir / "real"), std::vector<std::string>{"linked.bin"});

    // A folder is not replaced; a missing folder gets no file.
    std::filesystem::create_directory(dir / "folder");
    const RunResult folder = RunTool(true, WindowsKxsign(), dir.path(), {"ini", "KEY/test-private.der", "DIR/in.txt", "DIR/folder"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("not a regular file"), std::string::npos) << folder.err;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    const RunResult nowhere = RunTool(true, WindowsKxsign(), dir.path(), {"ini", "KEY/test-private.der", "DIR/in.txt", "DIR/none/x.data"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("cannot create a temporary file beside it"), std::string::npos) << nowhere.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST(WindowsTools, AnEncryptedKeyWithoutAConsoleAsksForThePassphraseFile) {
    REQUIRE_WINDOWS_BUILD();
    TempDir dir;
    kxtest::WriteText(dir / "pass", "correct horse\n");
    ASSERT_EQ(RunProgram({kKxsign, "keygen", "--passphrase-file", dir / "pass", dir / "locked.key",
                          dir / "locked.pub"}).status, 0);
    const RunResult r = RunTool(true, WindowsKxsign(), dir.path(), {"sign", "DIR/locked.key", "v"}, "correct horse\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("give --passphrase-file FILE"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(WindowsTools, KxqueryExeAnswersAsTheLinuxOne) {
    REQUIRE_WINDOWS_BUILD();
    TempDir linux_dir, windows_dir;
    const std::string data = "дата папка";  // the library's folder, given by path
    std::filesystem::create_directory(windows_dir / data);
    std::filesystem::copy_file(WindowsKxquery(), windows_dir / "kxquery.exe");
    std::filesystem::copy_file(kWindowsTests + "/lib/kxprofile.dll", windows_dir / "kxprofile.dll");
    std::filesystem::copy_file(kWindowsTests + "/tabled/kxprofile.dll", windows_dir / (data + "/kxprofile.dll"));
    std::filesystem::copy_file(kKxquery, linux_dir / "kxquery");
    std::filesystem::permissions(linux_dir / "kxquery", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(KX_TEST_LIBRARY, linux_dir / "libkxprofile.so");
    std::filesystem::create_directory(linux_dir / data);
    std::filesystem::copy_file(KX_TABLED_LIBRARY, linux_dir / (data + "/libkxprofile.so"));
    for (const TempDir* dir : {&linux_dir, &windows_dir}) {
        kxtest::WriteText(*dir / "in.txt", "greeting=hello\nключ=значение\n");
        ASSERT_EQ(RunProgram({kKxsign, "ini", kxtest::DataPath("vectors/test-private.der"), *dir / "in.txt",
                              *dir / "kxprofile_r.data"}).status, 0);
        // With a byte-order mark: a file without one is read in the ANSI code
        // page, which differs between the two runs.
        std::vector<unsigned char> versions = {0xFF, 0xFE};
        for (unsigned char b : kxtest::Utf16le(u"[App]\r\nver=2.1.0\r\n[Приложение]\r\nver=β-3\r\n")) {
            versions.push_back(b);
        }
        kxtest::WriteBytes(*dir / "kxver.data", versions);
    }
    const struct {
        std::vector<std::string> args;
        std::string library;  // the folder of the library given with --library
    } cases[] = {
        {{"profile", "greeting", "ключ", "missing"}, ""},
        {{"--hex", "profile", "ключ"}, ""},
        {{"--ansi", "profile", "greeting", "missing"}, ""},
        {{"version", "App", "app", "Приложение", ""}, ""},
        {{"--ansi", "--hex", "version", "App", ""}, ""},
        {{"profile", "greeting", "missing"}, "DIR/" + data},
        {{"--hex", "version", "App"}, data},
        {{"frob"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.library.empty() ? "" : " from " + c.library));
        std::vector<std::string> linux_args = c.args, windows_args = c.args;
        if (!c.library.empty()) {
            linux_args.insert(linux_args.begin(), {"--library", c.library + "/libkxprofile.so"});
            windows_args.insert(windows_args.begin(), {"--library", c.library + "/kxprofile.dll"});
        }
        const RunResult on_linux = RunTool(false, linux_dir / "kxquery", linux_dir.path(), linux_args);
        const RunResult on_windows = RunTool(true, windows_dir / "kxquery.exe", windows_dir.path(), windows_args);
        EXPECT_EQ(on_windows.status, on_linux.status) << on_windows.err;
        EXPECT_EQ(on_windows.out, on_linux.out);
    }
}

// --version of each tool: the project's version, as the Linux tools print it.
TEST(WindowsTools, ToolsPrintTheProjectsVersion) {
    REQUIRE_WINDOWS_BUILD();
    TempDir dir;
    const struct {
        std::string windows, linux_tool, expected;
    } tools[] = {
        {WindowsKxsign(), kKxsign, "kxsign (kxprofile) " KX_TOOL_VERSION "\n"},
        {WindowsKxquery(), kKxquery, "kxquery (kxprofile) " KX_TOOL_VERSION "\n"},
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(t.expected);
        const RunResult on_windows = RunTool(true, t.windows, dir.path(), {"--version"});
        const RunResult on_linux = RunTool(false, t.linux_tool, dir.path(), {"--version"});
        EXPECT_EQ(on_windows.status, 0) << on_windows.err;
        EXPECT_EQ(on_windows.out, t.expected);
        EXPECT_EQ(on_linux.out, t.expected);
    }
}

// What wine_launcher.sh does with each start of a program, told by a
// stand-in for Wine that plays one scripted start after another.
TEST(WineLauncher, StartsAgainOnlyWhatWineFailedToStart) {
    struct Start {
        std::string out, err;
        int status;
    };
    const Start lost{"", "wine client error:3c: read: Connection reset by peer\n", 1};
    const Start unreachable{"", "wine: a wine server seems to be running, but I cannot connect to it.\n"
                                "   You probably need to kill that process (it might be wineserver).\n", 1};
    const Start passed{"[  PASSED  ] 1 test.\n", "", 0};
    struct Case {
        const char* name;
        std::vector<Start> starts;  // what each start does; the last one again after them
        std::size_t expected_starts;
        int expected_status;
        std::string expected_out;
        bool gtest = false;  // the program is given a --gtest_ option
    } cases[] = {
        {"a passing program runs once", {passed}, 1, 0, passed.out},
        {"a lost server connection is started again", {lost, passed}, 2, 0, passed.out},
        {"an unreachable server, twice", {unreachable, lost, passed}, 3, 0, passed.out},
        {"at most three starts", {lost}, 3, 1, ""},
        {"a test that printed and failed is not run again",
         {{"[ RUN      ] T.t\n[  FAILED  ] T.t\n", "", 1}, passed}, 1, 1,
         "[ RUN      ] T.t\n[  FAILED  ] T.t\n"},
        {"a crash after PASSED is not run again", {{passed.out, "", 139}, passed}, 1, 139, passed.out},
        {"Wine's words after the program printed", {{"started\n", lost.err, 1}, passed}, 1, 1,
         "started\n"},
        {"a program's own message on stderr", {{"", "cannot open the table\n", 1}, passed}, 1, 1,
         ""},
        {"a crash Wine reports before any output",
         {{"", "wine: Unhandled page fault on read access to 00000000 at address 00401000\n", 5},
          passed},
         1, 5, ""},
        {"Wine's own text mixed with the program's",
         {{"", lost.err + "cannot open the table\n", 1}, passed}, 1, 1, ""},
        {"a silent failure is not run again", {{"", "", 3}, passed}, 1, 3, ""},
        {"a test program that never printed its banner is started again",
         {{"", "", 1}, passed}, 2, 0, passed.out, true},
        {"a test program that printed its banner and failed is not",
         {{"Running main() from gtest_main.cc\n", "", 1}, passed}, 1, 1,
         "Running main() from gtest_main.cc\n", true},
        {"nor one whose stderr is its own", {{"", "cannot open the table\n", 1}, passed}, 1, 1,
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            kxtest::WriteText(dir / ("out" + std::to_string(i + 1)), c.starts[i].out);
            kxtest::WriteText(dir / ("err" + std::to_string(i + 1)), c.starts[i].err);
            kxtest::WriteText(dir / ("status" + std::to_string(i + 1)),
                              std::to_string(c.starts[i].status));
        }
        // "wine PROGRAM": counts its starts in PROGRAM/starts, plays start n
        // (or the last one scripted).
        kxtest::WriteText(dir / "wine",
                          "#!/bin/sh\n"
                          "n=$(($(cat \"$1/starts\" 2>/dev/null || echo 0) + 1)); echo $n > \"$1/starts\"\n"
                          "[ -e \"$1/out$n\" ] || n=" + std::to_string(c.starts.size()) + "\n"
                          "cat \"$1/out$n\"; cat \"$1/err$n\" >&2; exit $(cat \"$1/status$n\")\n");
        std::filesystem::permissions(dir / "wine", std::filesystem::perms::owner_all);
        std::vector<std::string> command = {KX_WINE_LAUNCHER, dir / "wine", dir.path()};
        if (c.gtest) command.push_back("--gtest_filter=T.t");
        const RunResult r = RunProgram(command);
        EXPECT_EQ(kxtest::ReadText(dir / "starts"), std::to_string(c.expected_starts) + "\n");
        EXPECT_EQ(r.status, c.expected_status) << r.err;
        EXPECT_EQ(r.out, c.expected_out);
        // The last start's stderr is passed on whole, after a line for each
        // start made again.
        const std::string& last_err = c.starts[std::min(c.expected_starts, c.starts.size()) - 1].err;
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last_err.size())), last_err);
        std::size_t notes = 0;
        for (std::size_t at = r.err.find("wine_launcher: "); at != std::string::npos;
             at = r.err.find("wine_launcher: ", at + 1)) {
            ++notes;
        }
        EXPECT_EQ(notes, c.expected_starts - 1) << r.err;
    }
}

}  // namespace
