// On Windows the ANSI code page is the system's: every host has it, whatever
// its locale.
#include "host_locale.h"

namespace kxsign {

bool TakeLocaleFromEnvironment() { return true; }

std::string CodePageSource() {
    return "the system's ANSI code page, as by every host on this system";
}

}  // namespace kxsign
