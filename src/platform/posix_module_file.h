// Finding the file a loaded module came from, and reading a resource from
// it, on Linux: through the process's memory map, never through a name the
// module was loaded by.
#ifndef KXPROFILE_PLATFORM_POSIX_MODULE_FILE_H
#define KXPROFILE_PLATFORM_POSIX_MODULE_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kx::platform::posix {

// The file mapped at a module's base address, as the kernel lists it.
struct MappedFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

enum class Mapping {
    kFound,     // `file` holds the mapping's file
    kNotFound,  // no line lists a mapping of offset 0 at the base address
    kUnsure,    // the line that does is too long to be read whole
};

// The read buffer for one line of the memory map. A longer line is never
// read as several: the rest of it is skipped.
constexpr std::size_t kMapsLineBytes = 4096 + 256;

// Looks through `maps`, text in the form of /proc/self/maps, for the mapping
// of file offset 0 that starts at `base`.
Mapping FindMapping(std::FILE* maps, unsigned long base, MappedFile& file);

// Reads the resource `type`/`id` from the file of `module` as the memory map
// at `maps_path` lists it. kUnreadable whenever the file cannot be known for
// sure: the map cannot be read, does not list the module whole, or the file
// at that path is no longer the one that was mapped.
Resource LoadResourceOfMappedModule(const char* maps_path, ModuleHandle module,
                                    const char16_t* type, unsigned id, ResourceBytes& out);

}  // namespace kx::platform::posix

#endif
