// The platform layer on Linux and other ELF systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/elf_resource.h"
#include "platform/elf_sections.h"
#include "platform/platform.h"
#include "platform/posix_ini.h"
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

// Linux paths are bytes. They travel as UTF-16 decoded from UTF-8, with
// each byte that is not UTF-8 carried as the lone surrogate U+DC80 + byte,
// so that every path comes back to the same bytes.
std::u16string PathFromNative(const std::string& bytes) {
    std::u16string path;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
        char32_t c = b;
        bool valid = b < 0x80 || (extra > 0 && b < 0xF5 && i + extra < bytes.size());
        if (valid && extra > 0) {
            c = b & (0x3Fu >> extra);
            for (std::size_t k = 1; k <= extra && valid; ++k) {
                const auto t = static_cast<unsigned char>(bytes[i + k]);
                valid = (t & 0xC0) == 0x80;
                c = (c << 6) | (t & 0x3Fu);
            }
            const char32_t min[] = {0, 0x80, 0x800, 0x10000};
            valid = valid && c >= min[extra] && c <= 0x10FFFF && (c < 0xD800 || c >= 0xE000);
        }
        if (!valid) {
            path += static_cast<char16_t>(0xDC00 + b);
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            path += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            path += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            path += static_cast<char16_t>(c);
        }
    }
    return path;
}

std::string PathToNative(const std::u16string& path) {
    std::string bytes;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char32_t c = path[i];
        if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes += static_cast<char>(c - 0xDC00);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
            path[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00u);
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

std::u16string RealExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // The kernel marks an executable replaced on disk since it started.
    static const std::string kDeleted = " (deleted)";
    if (buffer.size() > kDeleted.size() &&
        buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        buffer.resize(buffer.size() - kDeleted.size());
    }
    return PathFromNative(buffer);
}

void RealReadIniString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                       char16_t* buffer, std::size_t size, const std::u16string& path) {
    if (buffer == nullptr || size == 0) return;
    // Listing sections or keys, which a null name asks for, is not needed.
    if (section == nullptr || key == nullptr) {
        buffer[0] = u'\0';
        return;
    }
    if (fallback == nullptr) fallback = u"";
    // Copied as the Windows reader writes, which is not always one text and
    // one terminator.
    const posix::IniRead read =
        posix::ReadIniValue(PathToNative(path), section, key, fallback, size);
    const std::size_t n = std::min(read.written.size(), size);
    std::copy(read.written.begin(), read.written.begin() + static_cast<std::ptrdiff_t>(n),
              buffer);
}

// A file that cannot be opened, or is no longer the one that was loaded,
// says nothing about the table the loaded library carries.
Resource RealLoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                                std::vector<unsigned char>& out) {
    out.clear();
    MappedFile file;
    if (!FindModuleFile(module, file)) return Resource::kUnreadable;
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Resource::kUnreadable;
    struct stat st {};
    bool same_file = fstat(fd, &st) == 0;
    if (same_file && file.has_identity) {
        same_file = st.st_dev == file.device && st.st_ino == file.inode;
    }
    const bool read = same_file && ReadElfSection(fd, ElfResourceSectionName(type, id), out);
    close(fd);
    if (!same_file) return Resource::kUnreadable;
    return read ? Resource::kFound : Resource::kMissing;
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

Resource LoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                            std::vector<unsigned char>& out) {
    return RealLoadModuleResource(module, type, id, out);
}

std::u16string ExecutablePath() { return RealExecutablePath(); }

char16_t PathSeparator() { return u'/'; }

void ReadIniString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                   char16_t* buffer, std::size_t size, const std::u16string& path) {
    RealReadIniString(section, key, fallback, buffer, size, path);
}

Calls& Seam() {
    static Calls calls = {RealLoadModuleResource, RealExecutablePath, RealReadIniString};
    return calls;
}

}  // namespace kx::platform
