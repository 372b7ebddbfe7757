#include "platform/posix_module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/elf_resource.h"
#include "platform/elf_sections.h"

namespace kx::platform::posix {

Mapping FindMapping(std::FILE* maps, unsigned long base, MappedFile& file) {
    if (maps == nullptr) return Mapping::kUnsure;
    char line[kMapsLineBytes];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        const std::size_t length = std::strlen(line);
        const bool whole = (length > 0 && line[length - 1] == '\n') || std::feof(maps);
        if (!whole) {
            // The tail of a long line is part of a path, which anyone who can
            // make one may fill with what looks like another line.
            for (int c = std::fgetc(maps); c != EOF && c != '\n'; c = std::fgetc(maps)) {
            }
        }
        // Only the module's own line is read whole: the others are told
        // apart by their start, which is cheap to read.
        char* start_end = nullptr;
        if (std::strtoul(line, &start_end, 16) != base || *start_end != '-') continue;
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        unsigned major_dev = 0, minor_dev = 0;
        int path_at = 0;
        if (std::sscanf(line, "%lx-%lx %*s %lx %x:%x %lu %n", &start, &end, &offset,
                        &major_dev, &minor_dev, &inode, &path_at) < 6) {
            continue;
        }
        if (start != base || offset != 0 || path_at == 0) continue;
        // The module's own line, cut: its path cannot be known.
        if (!whole) return Mapping::kUnsure;
        std::string path = line + path_at;
        if (!path.empty() && path.back() == '\n') path.pop_back();
        if (path.empty() || path[0] != '/') continue;
        file.path = path;
        file.device = makedev(major_dev, minor_dev);
        file.inode = static_cast<ino_t>(inode);
        return Mapping::kFound;
    }
    return Mapping::kNotFound;
}

Resource LoadResourceOfMappedModule(const char* maps_path, ModuleHandle module,
                                    const char16_t* type, unsigned id, ResourceBytes& out) {
    if (module == nullptr) return Resource::kUnreadable;
    std::FILE* maps = std::fopen(maps_path, "re");
    if (maps == nullptr) return Resource::kUnreadable;
    MappedFile file;
    const Mapping found = FindMapping(maps, reinterpret_cast<unsigned long>(module), file);
    std::fclose(maps);
    if (found != Mapping::kFound) return Resource::kUnreadable;
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Resource::kUnreadable;
    struct stat st {};
    const bool same_file =
        fstat(fd, &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode;
    std::uint64_t offset = 0, size = 0;
    const bool found_section =
        same_file && FindElfSection(fd, ElfResourceSectionName(type, id), offset, size);
    if (!found_section) {
        close(fd);
        return same_file ? Resource::kMissing : Resource::kUnreadable;
    }
    // Read through this descriptor as the loader goes: the file stays the
    // one checked above whatever its name comes to stand for.
    out.file = fd;
    out.file_offset = offset;
    out.file_size = size;
    return Resource::kFound;
}

}  // namespace kx::platform::posix
