// The profile query as the library exports it. No exception leaves it.
#include "kxprofile.h"
#include "profile/profile_query.h"

extern "C" KXPROFILE_EXPORT int32_t KXPROFILE_API
KxProfileGetW(const KxChar16* key, KxChar16* value, int32_t capacity) {
    try {
        return kx::QueryProfile(reinterpret_cast<const char16_t*>(key),
                                reinterpret_cast<char16_t*>(value), capacity);
    } catch (...) {
        return 0;
    }
}
