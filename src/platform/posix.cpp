// The platform layer on Linux and other ELF systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/utf.h"
#include "platform/file_reads.h"
#include "platform/platform.h"
#include "platform/posix_ini.h"
#include "platform/posix_module_file.h"

namespace kx::platform {
namespace {

pthread_once_t g_once[static_cast<int>(Once::Count)] = {PTHREAD_ONCE_INIT,
                                                        PTHREAD_ONCE_INIT};

// Written once when the library is loaded, before any query can run.
ModuleHandle g_own_module = nullptr;

// Linux paths are bytes. They travel as UTF-16 decoded from UTF-8, with
// each byte that is not UTF-8 carried as the lone surrogate U+DC80 + byte,
// so that every path comes back to the same bytes.
std::u16string PathFromNative(const std::string& bytes) {
    std::u16string path;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = utf::DecodeUtf8(bytes, i, c);
        if (n == 0) {
            path += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        utf::AppendUtf16(c, path);
        i += n;
    }
    return path;
}

std::string PathToNative(const std::u16string& path) {
    std::string bytes;
    for (std::size_t i = 0; i < path.size();) {
        char32_t c = 0;
        bool lone = false;
        i += utf::DecodeUtf16(path, i, c, lone);
        if (lone && c >= 0xDC80 && c <= 0xDCFF) {
            bytes += static_cast<char>(c - 0xDC00);
        } else {
            utf::AppendUtf8(c, bytes);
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
    // The link names the executable only while that name leads to it. One
    // deleted or replaced since it started reads "PATH (deleted)", and one
    // started from memory "/memfd:NAME (deleted)": the directory in such a
    // name may hold anyone's files now (or be "/"), so it is no host
    // directory. The file itself is opened through the link with O_PATH,
    // which needs no permission on it (and which valgrind, unlike stat,
    // hands the program it runs rather than itself).
    const int self = open("/proc/self/exe", O_PATH | O_CLOEXEC);
    if (self < 0) return {};
    struct stat running {}, named {};
    const bool same = fstat(self, &running) == 0 && stat(buffer.c_str(), &named) == 0 &&
                      running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    close(self);
    if (!same) return {};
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

// The table is read from the library's own file. Resolving it through the
// memory map keeps it right after the host has changed directory, and the
// device and inode tell when the file on disk has been replaced since it was
// loaded. A file that cannot be known for sure says nothing about the table
// the loaded library carries.
Resource RealLoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                                ResourceBytes& out) {
    return posix::LoadResourceOfMappedModule("/proc/self/maps", module, type, id, out);
}

// Records the module handle when the library is loaded: the base address of
// the object holding this function, found as dladdr finds it.
__attribute__((constructor)) void OnLibraryLoad() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OnLibraryLoad), &info) != 0) {
        g_own_module = info.dli_fbase;
    }
}

}  // namespace

ModuleHandle OwnModule() { return g_own_module; }

void RunOnce(Once guard, void (*fn)()) {
    pthread_once(&g_once[static_cast<int>(guard)], fn);
}

ResourceBytes::~ResourceBytes() {
    if (file >= 0) close(file);
}

std::size_t ReadResource(const ResourceBytes& resource, std::uint64_t at, unsigned char* out,
                         std::size_t count) {
    const std::uint64_t size = resource.size();
    if (at >= size) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - at));
    if (resource.file < 0) {
        const unsigned char* bytes =
            resource.view != nullptr ? resource.view : resource.copy.data();
        std::memcpy(out, bytes + at, count);
        return count;
    }
    // A file cut short under the reader ends the bytes there.
    return files::ReadAt(resource.file, resource.file_offset + at, out, count);
}

Resource LoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                            ResourceBytes& out) {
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
