// The library's process-wide state. Written at load and during the
// once-only set-up; read-only afterwards, so queries read it without locks.
#ifndef KXPROFILE_PROFILE_STATE_H
#define KXPROFILE_PROFILE_STATE_H

#include "platform/platform.h"
#include "profile/profile_store.h"

namespace kx {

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
