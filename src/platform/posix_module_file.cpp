#include "platform/posix_module_file.h"

#include <fcntl.h>
#include <sys/mman.h>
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
        // apart by their start, which is cheap to read, while a full scan of
        // each costs a few microseconds of a host's first query.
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

namespace {

// The section's bytes as a read-only private mapping of the file, or where
// the file cannot be mapped, read. The file is the module's own, which the
// process already has mapped: one changed in place under it breaks the
// module's code as much as this mapping.
bool MapSection(int fd, std::uint64_t offset, std::uint64_t size, ResourceBytes& out) {
    if (size == 0) return true;
    const long page = sysconf(_SC_PAGESIZE);
    const std::uint64_t start = page > 0 ? offset / static_cast<std::uint64_t>(page) *
                                               static_cast<std::uint64_t>(page)
                                         : offset;
    const std::uint64_t length = offset + size - start;
    if (page > 0 && length <= SIZE_MAX && start <= static_cast<std::uint64_t>(INT64_MAX)) {
        void* mapped = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE,
                            fd, static_cast<off_t>(start));
        if (mapped != MAP_FAILED) {
            out.mapping = mapped;
            out.mapping_size = static_cast<std::size_t>(length);
            out.view = static_cast<const unsigned char*>(mapped) + (offset - start);
            out.view_size = static_cast<std::size_t>(size);
            return true;
        }
    }
    return ReadElfSectionAt(fd, offset, size, out.copy);
}

}  // namespace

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
    const bool read = same_file &&
                      FindElfSection(fd, ElfResourceSectionName(type, id), offset, size) &&
                      MapSection(fd, offset, size, out);
    close(fd);
    if (!same_file) return Resource::kUnreadable;
    return read ? Resource::kFound : Resource::kMissing;
}

}  // namespace kx::platform::posix
