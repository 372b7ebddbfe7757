// Where a resource lives in an ELF file: a section that is not loaded, read
// from the library's file when the library asks for it.
#ifndef KXPROFILE_PLATFORM_ELF_RESOURCE_H
#define KXPROFILE_PLATFORM_ELF_RESOURCE_H

#include <string>

namespace kx::platform {

// ".kxres.<type>.<id>", e.g. ".kxres.KXDATA.2012". Type names are ASCII.
inline std::string ElfResourceSectionName(const char16_t* type, unsigned id) {
    std::string name = ".kxres.";
    for (; *type != u'\0'; ++type) name += static_cast<char>(*type & 0x7F);
    return name + "." + std::to_string(id);
}

}  // namespace kx::platform

#endif
