#include "platform/posix_module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
                                    const char16_t* type, unsigned id,
                                    std::vector<unsigned char>& out) {
    out.clear();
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
    const bool read = same_file && ReadElfSection(fd, ElfResourceSectionName(type, id), out);
    close(fd);
    if (!same_file) return Resource::kUnreadable;
    return read ? Resource::kFound : Resource::kMissing;
}

}  // namespace kx::platform::posix
