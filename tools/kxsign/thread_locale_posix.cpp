// On POSIX systems the code page of a thread is its LC_CTYPE locale.
#include "thread_locale.h"

#include <locale.h>

namespace kxsign {

const void* CurrentThreadLocale() { return uselocale(static_cast<locale_t>(0)); }

void AdoptThreadLocale(const void* locale) {
    if (locale != nullptr) uselocale(static_cast<locale_t>(const_cast<void*>(locale)));
}

}  // namespace kxsign
