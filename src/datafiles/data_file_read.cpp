/*
 * Looks up one INI value in a data file under the host directory.
 */
#include <vector>

#include "datafiles/data_files.h"
#include "platform/platform.h"

namespace kx {

std::u16string ReadDataFileValue(const char16_t* name, const char16_t* section,
                                 const char16_t* key) {
    const std::u16string path = BuildDataFilePath(name);
    if (path.empty()) return {};
    std::vector<char16_t> buffer(kIniValueUnits, u'\0');
    platform::Seam().readIniString(section, key, u"", buffer.data(), buffer.size(), path);
    // The return reads up to the first U+0000, so one must exist even in a full buffer.
    buffer.back() = u'\0';
    return buffer.data();
}

}  // namespace kx
