// The library's process-wide state. Written at load and during the
// once-only set-up; read-only afterwards, so queries read it without locks.
#ifndef KXPROFILE_PROFILE_STATE_H
#define KXPROFILE_PROFILE_STATE_H

#include <functional>
#include <map>
#include <string>

#include "platform/platform.h"

namespace kx {

// Keys ordered by unsigned 16-bit code unit; std::less<> lets a query look
// a key up as a view without building a string.
using ProfileStore = std::map<std::u16string, std::u16string, std::less<>>;

// Called by the platform layer when the library is loaded into a process.
void RecordModuleHandle(platform::ModuleHandle module);
platform::ModuleHandle ModuleHandleOfLibrary();

ProfileStore& Store();

// True once the set-up stored at least one verified entry.
bool TableLoaded();
void SetTableLoaded(bool loaded);

// True when the set-up ran out of memory; then no query hands anything out.
bool SetupFailed();
void SetSetupFailed();

}  // namespace kx

#endif
