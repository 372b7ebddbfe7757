// The locale a host takes its code page from, which decides how it reads a
// fallback file without a byte-order mark: host_locale_posix.cpp or
// host_locale_win32.cpp.
#ifndef KXSIGN_HOST_LOCALE_H
#define KXSIGN_HOST_LOCALE_H

#include <string>

namespace kxsign {

// Sets the process's locale from the environment, as a host that calls
// setlocale(LC_ALL, "") does (on Windows the code page is the system's and
// nothing changes). False when the environment names a locale that cannot
// be set; the locale then stays as it was, as the host's would.
bool TakeLocaleFromEnvironment();

// Where the calling thread's code page comes from and which hosts read a
// file in it, for a report: "the locale's (C.UTF-8), as by a host that ...".
std::string CodePageSource();

}  // namespace kxsign

#endif
