// kxquery as a person or a script meets it, on Linux and, under Wine, as
// kxquery.exe: its version, a library it cannot load, and arguments that it
// cannot ask among ones it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "hosts.h"
#include "test_support.h"

namespace {

using kxtest::RunProgram;
using kxtest::RunResult;

std::string TestKey(const char* name) { return kxtest::DataPath(std::string("vectors/") + name); }

// kxquery copied into `folder`, with the library without a table beside it
// when `with_library`, and kxprofile_r.data signed with the test key.
std::string Install(const kxtest::HostPlatform& platform, const std::string& folder,
                    bool with_library) {
    std::filesystem::create_directories(folder);
    const std::string exe = folder + (platform.wine ? "/kxquery.exe" : "/kxquery");
    std::filesystem::copy_file(
        platform.wine ? platform.tests_dir + "/../tools/kxquery/kxquery.exe" : KX_KXQUERY, exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    if (with_library) {
        std::filesystem::copy_file(platform.libraries.at("none"), folder + "/" + platform.library_file);
    }
    kxtest::WriteText(folder + "/in.txt", "greeting=hello\ncafé=noir\nключ=значение\nLodz=city\n");
    EXPECT_EQ(RunProgram({KX_KXSIGN, "ini", TestKey("test-private.der"), folder + "/in.txt",
                          folder + "/kxprofile_r.data"}).status, 0);
    kxtest::WriteText(folder + "/kxver.data", "[App]\r\nver=2.1.0\r\n");
    return exe;
}

// Wine's own diagnostics ("0044:err:winediag:...") are not kxquery's.
bool IsWineDiagnostic(const std::string& line) {
    return line.size() > 5 && line[4] == ':' &&
           std::all_of(line.begin(), line.begin() + 4, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Runs kxquery in a UTF-8 locale; standard error with LF line ends and
// without Wine's lines.
RunResult RunQuery(const kxtest::HostPlatform& platform, const std::vector<std::string>& argv) {
    RunResult r = RunProgram(kxtest::WithRunner(platform, argv), "", {{"LC_ALL", "C.UTF-8"}});
    std::string err;
    std::size_t start = 0;
    for (std::size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = r.err.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!IsWineDiagnostic(line)) err += line + "\n";
    }
    r.err = err + r.err.substr(start);
    return r;
}

std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(KxqueryTest, VersionIsTheProjectsVersion) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const std::string exe = Install(platform, dir / "bin", false);
        const RunResult r = RunQuery(platform, {exe, "--version"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "kxquery (kxprofile) " KX_TOOL_VERSION "\n");
        const RunResult help = RunQuery(platform, {exe, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    }
}

// A command line kxquery cannot use: one line that says what to give.
TEST(KxqueryTest, AWrongCommandLineGetsOneLineThatSaysWhatToGive) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const std::string exe = Install(platform, dir / "bin", true);
        const struct {
            std::vector<std::string> args;
            std::string message;
        } cases[] = {
            {{}, "nothing to ask: give profile KEY... or version APP..."},
            {{"profile"}, "nothing to ask: give profile KEY... or version APP..."},
            {{"--ansi", "version"}, "nothing to ask: give profile KEY... or version APP..."},
            {{"frob", "greeting"}, "unknown query \"frob\": give profile KEY... or version APP..."},
            {{"--frob", "profile", "greeting"}, "unknown option --frob; kxquery --help lists the options"},
            {{"--library"}, "--library needs the PATH of the library file"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message);
            std::vector<std::string> argv = c.args;
            argv.insert(argv.begin(), exe);
            const RunResult r = RunQuery(platform, argv);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("kxquery: " + c.message, 0), 0u) << r.err;
            EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        }
        // A library without the queries: said so, with what to give instead.
        const std::string other_library =
            platform.wine ? "C:\\windows\\system32\\version.dll" : "/usr/lib/" KX_MULTIARCH "/libc.so.6";
        const RunResult other = RunQuery(platform, {exe, "--library", other_library, "profile", "k"});
        EXPECT_EQ(other.status, 1);
        EXPECT_EQ(other.err, "kxquery: the library has no KxProfileGetW; is it a kxprofile library? (--library PATH)\n");
    }
}

// One line on standard error that names what was tried and why it failed,
// and says to give --library; nothing on standard output.
TEST(KxqueryTest, ALibraryItCannotLoadGetsOneLineThatPointsToLibrary) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const std::string exe = Install(platform, dir / "bin", false);
        kxtest::WriteText(dir / "not-a-library.txt", "plain text\n");
        const struct {
            std::vector<std::string> options;
            std::string named;  // a file the line names
            std::string advice;
        } cases[] = {
            {{}, std::string(platform.wine ? "bin\\" : "bin/") + platform.library_file,
             "give its path with --library PATH"},
            {{"--library", dir / ("absent/" + platform.library_file)}, "absent", "check the PATH given with --library"},
            {{"--library", dir / "not-a-library.txt"}, "not-a-library.txt", "check the PATH given with --library"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.named);
            std::vector<std::string> argv = {exe};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            argv.insert(argv.end(), {"profile", "greeting"});
            const RunResult r = RunQuery(platform, argv);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("kxquery: cannot load the library: ", 0), 0u) << r.err;
            EXPECT_EQ(LineCount(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.advice + "\n"), std::string::npos) << r.err;
        }
    }
}

// Every argument that can be asked is answered, in order; one that cannot be
// given to the query gets a line of its own on standard error, and the run
// then exits with 1.
TEST(KxqueryTest, AnArgumentItCannotAskGetsALineOfItsOwnAndTheOthersAreAnswered) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const std::string exe = Install(platform, dir / "bin", true);
        struct Case {
            std::vector<std::string> args;
            std::string out;
            std::vector<std::string> refused;  // the arguments named on standard error
            const char* why;
        };
        std::vector<Case> cases;
        // Not UTF-8: the wide forms cannot take it (on Windows the command
        // line is UTF-16, so every argument is).
        if (!platform.wine) {
            cases.push_back({{"profile", "greeting", "\xFF", "missing", "\xC3"},
                             "greeting\t10\thello\nmissing\t0\t\n", {"\xFF", "\xC3"}, "not valid UTF-8"});
        } else {
            // Wine's ANSI code page under C.UTF-8 is 1252: é is in it, Cyrillic is not.
            cases.push_back({{"--ansi", "profile", "greeting", "ключ", "café", "missing"},
                             "greeting\t10\thello\ncafé\t8\tnoir\nmissing\t0\t\n", {"ключ"},
                             "not in the ANSI code page 1252"});
            cases.push_back({{"--ansi", "version", "Приложение", "App"}, "App\t10\t2.1.0\n",
                             {"Приложение"}, "not in the ANSI code page 1252"});
            // Ł is not in 1252 either: its best fit L would ask for "Lodz".
            cases.push_back({{"--ansi", "profile", "Łodz", "Lodz"}, "Lodz\t8\tcity\n", {"Łodz"},
                             "not in the ANSI code page 1252"});
            cases.push_back({{"profile", "ключ", "greeting"}, "ключ\t16\tзначение\ngreeting\t10\thello\n", {},
                             ""});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.at(2));
            std::vector<std::string> argv = c.args;
            argv.insert(argv.begin(), exe);
            const RunResult r = RunQuery(platform, argv);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, c.refused.empty() ? 0 : 1) << r.err;
            EXPECT_EQ(LineCount(r.err), c.refused.size()) << r.err;
            for (const std::string& arg : c.refused) {
                EXPECT_NE(r.err.find("kxquery: " + arg + ": " + c.why), std::string::npos) << r.err;
            }
        }
    }
}

}  // namespace
