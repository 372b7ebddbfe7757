// kxsign's file calls on POSIX systems, where paths are bytes.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output_place_posix.h"

namespace kxsign {
namespace {

// Call it straight after the call that failed, since later ones may overwrite errno.
std::string Reason() { return std::strerror(errno); }

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // write may take less than it is given: if 4 of 10 bytes go out, the next round offers the
        // other 6 from offset 4. An interrupted call is repeated, and a result of 0 counts as
        // failure so that the loop can't spin.
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, where stat would follow it and miss one that points nowhere.
    return lstat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

bool WriteNewFile(const std::string& path, const unsigned char* bytes, std::size_t size,
                  bool owner_only, std::string& error) {
    OutputPlace place;
    if (!FindOutputPlace(path, false, place, error)) return false;
    const mode_t mode = owner_only ? 0600 : 0644;
    const int fd = openat(place.dir, place.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = path + (errno == EEXIST ? ": already exists; not replacing it"
                                        : ": cannot create: " + Reason());
        return false;
    }
    // The mode asked for holds even under a permissive umask.
    const bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes, size) && fsync(fd) == 0;
    const std::string why = Reason();
    if (close(fd) != 0 || !ok) {
        unlinkat(place.dir, place.name.c_str(), 0);
        error = path + ": cannot write: " + why;
        return false;
    }
    return true;
}

}  // namespace kxsign
