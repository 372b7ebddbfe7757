// The version query as the library exports it. No exception leaves it.
#include "datafiles/version_query.h"
#include "kxprofile.h"

extern "C" KXPROFILE_EXPORT int32_t KXPROFILE_API
KxVerGetW(const KxChar16* app_name, KxChar16* value, int32_t capacity) {
    try {
        return kx::QueryVersion(reinterpret_cast<const char16_t*>(app_name),
                                reinterpret_cast<char16_t*>(value), capacity);
    } catch (...) {
        return 0;
    }
}
