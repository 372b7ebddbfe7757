/*
 * Thin wrappers over POSIX descriptor calls: the caller opens a path, can check its size and kind,
 * reads onward or at an offset, and closes the descriptor itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_reads.h"

namespace kx::platform::files {

// O_NONBLOCK changes nothing for the regular files that are read.
int OpenForReading(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before FileSize
    // could report it as not regular.
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool FileSize(int fd, std::uint64_t& size, bool& regular) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    regular = S_ISREG(st.st_mode);
    return true;
}

// May return fewer bytes than asked; 0 is the end, -1 an error.
std::int64_t ReadSome(int fd, void* into, std::size_t size) {
    ssize_t n;
    do {
        n = read(fd, into, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::size_t ReadAt(int fd, std::uint64_t offset, void* into, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < size && offset + done <= static_cast<std::uint64_t>(INT64_MAX)) {
        const ssize_t n = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // An error looks like end of file: 10 bytes asked at offset 95 of 100 give 5.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void CloseFile(int fd) { close(fd); }

}  // namespace kx::platform::files
