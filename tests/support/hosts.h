// Running the C host program against a library, on Linux or, when a
// Windows build is at hand, against the DLL under Wine, so that one table
// of cases checks both and their answers can be compared.
#ifndef KXPROFILE_TESTS_HOSTS_H
#define KXPROFILE_TESTS_HOSTS_H

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace kxtest {

struct HostPlatform {
    std::string name;          // "linux", "windows" (32-bit) or "windows64"
    std::string library_file;  // the name the host loads beside it
    std::string host;          // the built host program
    std::map<std::string, std::string> libraries;  // variant -> built library
    bool wine = false;
    std::string tests_dir;             // a Windows build's tests folder
    std::vector<std::string> runner;   // what a Windows program's command line starts with
    std::string objdump;               // the objdump that reads this platform's files
};

// Library variants: "none" carries no table, "unverified" a table in which
// nothing verifies, "signed" tests/data/tables/basic.table. Linux first,
// then each Windows build at hand: the 32-bit DLL under wine, the 64-bit
// one under wine64 in a 64-bit prefix of its own.
std::vector<HostPlatform> HostPlatforms();

// The Windows platforms of HostPlatforms().
std::vector<HostPlatform> WindowsPlatforms();

// A Linux path as Wine's Windows programs see it.
std::string WinePath(const std::string& path);

// What a 32-bit Windows program's command line starts with: the launcher
// and wine, in the tests' own win32 prefix.
std::vector<std::string> WineRunner();

// `command` with the platform's runner in front of it.
std::vector<std::string> WithRunner(const HostPlatform& platform,
                                    std::vector<std::string> command);

// Copies the host and the library `variant` into `dir` (which holds the
// data files of a case) and runs it there with `args`, from the current
// directory `cwd`. "DIR/" at the start of an argument stands for `dir`.
// Returns the host's output lines; the status is checked.
std::vector<std::string> RunHost(const HostPlatform& platform, const std::string& variant,
                                 const TempDir& dir, std::vector<std::string> args,
                                 const std::map<std::string, std::string>& env = {},
                                 const std::string& cwd = "");

}  // namespace kxtest

#endif
