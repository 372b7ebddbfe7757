// On Windows the ANSI code page is the process's: every thread has it.
#include "thread_locale.h"

namespace kxsign {

const void* CurrentThreadLocale() { return nullptr; }

void AdoptThreadLocale(const void*) {}

}  // namespace kxsign
