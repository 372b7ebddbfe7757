// On POSIX systems a host's code page is the character set of its LC_CTYPE
// locale, which is "C" (ASCII) until the host sets one.
#include "host_locale.h"

#include <locale.h>

#include <cstring>

namespace kxsign {

bool TakeLocaleFromEnvironment() { return setlocale(LC_ALL, "") != nullptr; }

std::string CodePageSource() {
    const char* name = setlocale(LC_CTYPE, nullptr);
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
        return "the C locale's, as by a host that sets no locale";
    }
    return std::string("the locale's (") + name +
           "), as by a host that calls setlocale(LC_ALL, \"\") here";
}

}  // namespace kxsign
