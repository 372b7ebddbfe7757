/*
 * Rejects an unusable section name before touching the destination, then reads the text and leaves
 * both the copying and the returned length to CopyOut.
 */
#include "datafiles/version_query.h"

#include <string>

#include "common/copy_out.h"
#include "datafiles/data_files.h"

namespace kx {

std::int32_t QueryVersion(const char16_t* app, char16_t* dest, std::int32_t capacity) {
    if (app == nullptr || app[0] == u'\0') return -1;
    ClearDestination(dest, capacity);
    const std::u16string text = ReadDataFileValue(kVersionFile, app, kVersionKey);
    return CopyOut(text, dest, capacity);
}

}  // namespace kx
