// Replacing OUTPUT files with POSIX calls: mkstemp beside the file, fsync of
// the file and its directory, rename.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Where the bytes go: `path`, or the file a symbolic link `path` names.
bool Destination(const std::string& path, std::string& target, std::string& error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = path + ": " + Reason();
            return false;
        }
        target = path;
        return true;
    }
    if (!S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        error = path + ": a symbolic link whose target cannot be reached (" + Reason() +
                "); not replacing the link";
        return false;
    }
    target = resolved;
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes,
                 OutputKind kind, std::string& error, const OutputCheck& check) {
    std::string target;
    if (!Destination(path, target, error)) return false;
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        error = path + ": not a regular file; not replacing it";
        return false;
    }
    mode_t mode = exists ? (old.st_mode & 07777)
                         : ((kind == OutputKind::kLibrary ? 0777 : 0666) & ~CurrentUmask());

    // A file size limit makes write fail with EFBIG instead of killing the
    // process and leaving the temporary file behind.
    signal(SIGXFSZ, SIG_IGN);
    const std::size_t slash = target.rfind('/');
    std::string temp = DirectoryOf(target) + "/." +
                       (slash == std::string::npos ? target : target.substr(slash + 1)) +
                       ".kxsign-XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot create a temporary file beside it: " + Reason();
        return false;
    }
    auto fail = [&](const std::string& why) {
        unlink(temp.c_str());
        error = why;
        return false;
    };
    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not allowed to keep the owner: then no set-id bit for the new one.
        mode &= 0777;
    }
    if (fchmod(fd, mode) != 0) {
        const std::string why = Reason();
        close(fd);
        return fail(path + ": cannot set the mode of the temporary file: " + why);
    }
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    const std::string why = Reason();
    if (close(fd) != 0 || !written) return fail(path + ": cannot write: " + why);
    if (check && !check(temp, error)) return fail(error);
    const int dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) fsync(dir);
    if (rename(temp.c_str(), target.c_str()) != 0) {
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
