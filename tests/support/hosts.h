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
    std::string name;          // "linux" or "windows"
    std::string library_file;  // the name the host loads beside it
    std::string host;          // the built host program
    std::map<std::string, std::string> libraries;  // variant -> built library
    bool wine = false;
};

// Library variants: "none" carries no table, "unverified" a table in which
// nothing verifies, "signed" tests/data/tables/basic.table.
std::vector<HostPlatform> HostPlatforms();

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
