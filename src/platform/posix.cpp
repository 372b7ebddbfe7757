// The platform layer on Linux and other ELF systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/elf_resource.h"
#include "platform/elf_sections.h"
#include "platform/platform.h"
#include "profile/state.h"

namespace kx::platform {
namespace {

pthread_once_t g_once[static_cast<int>(Once::Count)] = {PTHREAD_ONCE_INIT,
                                                        PTHREAD_ONCE_INIT};

// The loaded library as the kernel sees it: the file mapped at the module's
// base address. Resolving it through /proc keeps it right after the host has
// changed directory, and the device and inode tell when the file on disk has
// been replaced since it was loaded.
struct MappedFile {
    std::string path;
    bool has_identity = false;
    dev_t device = 0;
    ino_t inode = 0;
};

bool FindMapping(ModuleHandle module, MappedFile& file) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    const auto base = reinterpret_cast<unsigned long>(module);
    char line[4096 + 256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        unsigned major_dev = 0, minor_dev = 0;
        int path_at = 0;
        if (std::sscanf(line, "%lx-%lx %*s %lx %x:%x %lu %n", &start, &end, &offset,
                        &major_dev, &minor_dev, &inode, &path_at) < 6) {
            continue;
        }
        if (start != base || offset != 0 || path_at == 0) continue;
        std::string path = line + path_at;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        if (path.empty() || path[0] != '/') continue;
        file.path = path;
        file.has_identity = true;
        file.device = makedev(major_dev, minor_dev);
        file.inode = static_cast<ino_t>(inode);
        found = true;
    }
    std::fclose(maps);
    return found;
}

bool FindModuleFile(ModuleHandle module, MappedFile& file) {
    if (module == nullptr) return false;
    if (FindMapping(module, file)) return true;
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return false;
    }
    file.path = info.dli_fname;
    return true;
}

bool RealLoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                            std::vector<unsigned char>& out) {
    out.clear();
    MappedFile file;
    if (!FindModuleFile(module, file)) return false;
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same_file = fstat(fd, &st) == 0;
    if (same_file && file.has_identity) {
        same_file = st.st_dev == file.device && st.st_ino == file.inode;
    }
    const bool read = same_file &&
                      ReadElfSection(fd, ElfResourceSectionName(type, id), out);
    close(fd);
    return read;
}

// Records the module handle when the library is loaded: the base address of
// the object holding this function, found as dladdr finds it.
__attribute__((constructor)) void OnLibraryLoad() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OnLibraryLoad), &info) != 0) {
        RecordModuleHandle(info.dli_fbase);
    }
}

}  // namespace

void RunOnce(Once guard, void (*fn)()) {
    pthread_once(&g_once[static_cast<int>(guard)], fn);
}

bool LoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                        std::vector<unsigned char>& out) {
    return RealLoadModuleResource(module, type, id, out);
}

Calls& Seam() {
    static Calls calls = {RealLoadModuleResource};
    return calls;
}

}  // namespace kx::platform
