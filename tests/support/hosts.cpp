#include "hosts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "utf.h"

namespace kxtest {

// A Linux path as Wine's Windows programs see it.
std::string WinePath(const std::string& path) {
    // Wine maps drive Z: to the Unix root by default, so "/tmp/a.ini" becomes "Z:\tmp\a.ini".
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

namespace {

// Non-ASCII arguments do not survive Wine's command line in every code
// page, so keys go to the host as code units (or bytes) in hex.
std::string HexArgument(const std::string& arg, bool narrow) {
    bool ascii = true;
    for (char c : arg) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // An argument already in hex form passes through, so it isn't encoded twice.
    if (ascii || arg.rfind("hex:", 0) == 0) return arg;
    std::string out = "hex:";
    char buffer[8];
    if (narrow) {
        for (char c : arg) {
            // The size test is true once something follows the four characters of "hex:", so
            // commas only separate values. "é" gives "hex:C3,A9" here and "hex:00E9" in the wide
            // form below.
            std::snprintf(buffer, sizeof buffer, "%s%02X", out.size() > 4 ? "," : "",
                          unsigned(static_cast<unsigned char>(c)));
            out += buffer;
        }
        return out;
    }
    std::u16string units;
    kxsign::Utf8ToUtf16(arg, units);
    for (char16_t u : units) {
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.size() > 4 ? "," : "", unsigned(u));
        out += buffer;
    }
    return out;
}

}  // namespace

std::vector<HostPlatform> HostPlatforms() {
    std::vector<HostPlatform> platforms;
    platforms.push_back({"linux", "libkxprofile.so", BinPath("profile_host"),
                         {{"none", KX_TEST_LIBRARY},
                          {"unverified", KX_UNVERIFIED_LIBRARY},
                          {"signed", KX_TABLED_LIBRARY}},
                         false, "", {}, "/usr/bin/objdump"});
    // Unused in a build without the Windows tests.
    [[maybe_unused]] const auto windows = [&](const std::string& name, const std::string& win,
                             std::vector<std::string> runner, const std::string& objdump) {
        platforms.push_back({name, "kxprofile.dll", win + "/profile_host.exe",
                             {{"none", win + "/lib/kxprofile.dll"},
                              {"unverified", win + "/unverified/kxprofile.dll"},
                              {"signed", win + "/tabled/kxprofile.dll"}},
                             true, win, std::move(runner), objdump});
    };
#ifdef KX_WINDOWS_TESTS_DIR
    // Through the launcher, which starts a program again only when Wine
    // failed to start it at all.
    windows("windows", KX_WINDOWS_TESTS_DIR, kxtest::WineRunner(),
            "/usr/bin/i686-w64-mingw32-objdump");
#endif
#ifdef KX_WINDOWS64_TESTS_DIR
    windows("windows64", KX_WINDOWS64_TESTS_DIR,
            {KX_WINE_LAUNCHER, "/usr/bin/env", "WINEARCH=win64", "WINEPREFIX=" KX_WINE64_PREFIX,
             KX_WINE64},
            "/usr/bin/x86_64-w64-mingw32-objdump");
#endif
    return platforms;
}

std::vector<HostPlatform> WindowsPlatforms() {
    std::vector<HostPlatform> platforms = HostPlatforms();
    platforms.erase(platforms.begin());
    return platforms;
}

std::vector<std::string> WineRunner() {
    return {KX_WINE_LAUNCHER, "/usr/bin/env", "WINEARCH=win32", "WINEPREFIX=" KX_WINE_PREFIX,
            "/usr/bin/wine"};
}

std::vector<std::string> WithRunner(const HostPlatform& platform,
                                    std::vector<std::string> command) {
    // Linux has an empty runner, which leaves the command as it was.
    command.insert(command.begin(), platform.runner.begin(), platform.runner.end());
    return command;
}

std::vector<std::string> RunHost(const HostPlatform& platform, const std::string& variant,
                                 const TempDir& dir, std::vector<std::string> args,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& cwd) {
    const std::string host = dir / (platform.wine ? "host.exe" : "host");
    std::filesystem::copy_file(platform.host, host,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(platform.libraries.at(variant), dir / platform.library_file,
                               std::filesystem::copy_options::overwrite_existing);
    bool narrow = false;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--fn") narrow = args[i + 1].back() == 'A';
    }
    for (std::string& a : args) {
        if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
        if (platform.wine) {
            a = a[0] == '/' ? WinePath(a) : HexArgument(a, narrow);
        }
    }
    std::string library = dir / platform.library_file;
    if (platform.wine) library = WinePath(library);
    args.insert(args.begin(), {host, library});
    const RunResult r = RunProgram(WithRunner(platform, args), "", env, cwd);
    EXPECT_EQ(r.status, 0) << platform.name << ": " << r.err;
    std::vector<std::string> lines;
    std::stringstream stream(r.out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace kxtest
