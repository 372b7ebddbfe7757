// Replacing OUTPUT files with POSIX calls: a new file beside the one the
// links lead to (as output_place_posix.h follows them), fsync of the file
// and its folder, rename.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "output_place_posix.h"

namespace kxsign {
namespace {

std::string Reason() { return std::strerror(errno); }

bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Creates a new temporary file in `place`'s folder, named after the file it
// will replace; the name it got is in `temp`.
int CreateTemporary(const OutputPlace& place, std::string& temp) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(getpid()) << 32);
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            suffix += kDigits[(seed >> 33) % 62];
        }
        temp = "." + place.name + ".kxsign-" + suffix;
        const int fd = openat(place.dir, temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes,
                 OutputKind kind, std::string& error, const OutputCheck& check) {
    OutputPlace place;
    if (!FindOutputPlace(path, true, place, error)) return false;
    const struct stat& old = place.st;
    const bool exists = place.exists;
    if (exists && !S_ISREG(old.st_mode)) {
        error = path + ": not a regular file; not replacing it";
        return false;
    }
    mode_t mode = exists ? (old.st_mode & 07777)
                         : ((kind == OutputKind::kLibrary ? 0777 : 0666) & ~CurrentUmask());

    // A file size limit makes write fail with EFBIG instead of killing the
    // process and leaving the temporary file behind.
    signal(SIGXFSZ, SIG_IGN);
    std::string temp;
    const int fd = CreateTemporary(place, temp);
    if (fd < 0) {
        error = path + ": cannot create a temporary file beside it: " + Reason();
        return false;
    }
    auto fail = [&](const std::string& why) {
        unlinkat(place.dir, temp.c_str(), 0);
        error = why;
        return false;
    };
    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not allowed to keep the owner: then no set-id bit for the new one.
        mode &= 0777;
    }
    const bool written = WriteAll(fd, bytes);
    std::string why = Reason();
    // The mode after the bytes: a write by a user without CAP_FSETID clears
    // the set-id bits.
    if (written && fchmod(fd, mode) != 0) {
        why = Reason();
        close(fd);
        return fail(path + ": cannot set the mode of the temporary file: " + why);
    }
    const bool synced = written && fsync(fd) == 0;
    if (written) why = Reason();
    if (close(fd) != 0 || !synced) return fail(path + ": cannot write: " + why);
    const std::string folder = place.dir_path == "/" ? "" : place.dir_path;
    if (check && !check(folder + "/" + temp, error)) return fail(error);
    // (An O_PATH descriptor cannot be synced; the folder is opened for it.)
    const int dir = openat(place.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) fsync(dir);
    if (renameat(place.dir, temp.c_str(), place.dir, place.name.c_str()) != 0) {
        const std::string reason = Reason();
        if (dir >= 0) close(dir);
        return fail(path + ": cannot replace: " + reason);
    }
    // The rename itself lasts once the directory is synced.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace kxsign
