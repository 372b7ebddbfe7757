// The narrow entry points as the library exports them. No exception leaves
// them.
#include "ansi/ansi_query.h"
#include "datafiles/version_query.h"
#include "kxprofile.h"
#include "profile/profile_query.h"

extern "C" KXPROFILE_EXPORT int32_t KXPROFILE_API
KxProfileGetA(const char* key, char* value, int32_t capacity) {
    try {
        return kx::QueryNarrow(kx::QueryProfile, kx::QueryProfileInPlace, key, value, capacity);
    } catch (...) {
        return 0;
    }
}

extern "C" KXPROFILE_EXPORT int32_t KXPROFILE_API
KxVerGetA(const char* app_name, char* value, int32_t capacity) {
    try {
        return kx::QueryNarrow(kx::QueryVersion, nullptr, app_name, value, capacity);
    } catch (...) {
        return 0;
    }
}
