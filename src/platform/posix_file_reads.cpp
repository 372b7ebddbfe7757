#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_reads.h"

namespace kx::platform::files {

// O_NONBLOCK changes nothing for the regular files that are read.
int OpenForReading(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool FileSize(int fd, std::uint64_t& size, bool& regular) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    regular = S_ISREG(st.st_mode);
    return true;
}

std::int64_t ReadSome(int fd, void* into, std::size_t size) {
    ssize_t n;
    do {
        n = read(fd, into, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t ReadAt(int fd, std::uint64_t offset, void* into, std::size_t size) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    ssize_t n;
    do {
        n = pread(fd, into, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

void CloseFile(int fd) { close(fd); }

}  // namespace kx::platform::files
