// Handing the caller's text settings to worker threads, so that they decode
// a file without a byte-order mark as the caller would: thread_locale_posix.cpp
// or thread_locale_win32.cpp.
#ifndef KXSIGN_THREAD_LOCALE_H
#define KXSIGN_THREAD_LOCALE_H

namespace kxsign {

// The calling thread's locale, or null where the code page belongs to the
// process (Windows). Valid while the caller keeps its locale.
const void* CurrentThreadLocale();

// Makes `locale` (from CurrentThreadLocale) the calling thread's own.
void AdoptThreadLocale(const void* locale);

}  // namespace kxsign

#endif
