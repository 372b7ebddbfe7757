// The library's process-wide state. Written during the once-only
// set-up; read-only afterwards, so queries read it without locks.
#ifndef KXPROFILE_PROFILE_STATE_H
#define KXPROFILE_PROFILE_STATE_H

#include "profile/profile_store.h"

namespace kx {

ProfileStore& Store();

// True once the set-up stored at least one verified entry.
bool TableLoaded();
void SetTableLoaded(bool loaded);

// True when the set-up could not finish (out of memory, crypto that cannot
// check signatures, a table that cannot be read); then no profile query
// hands anything out.
bool SetupFailed();
void SetSetupFailed();

// True once the set-up has returned: a query that sees it reads the store
// and the flags as the set-up left them, without entering the once-guard.
bool SetupDone();
void MarkSetupDone();

}  // namespace kx

#endif
