// What posix_calls_win32.h names, for the readers it is included into.
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>

#include <string>

#include "windows_text.h"

extern "C" int kxsign_open_utf8(const char* path, int flags) {
    // O_CLOEXEC is defined as 0 for Windows, so _O_NOINHERIT is what keeps child processes from
    // inheriting the descriptor.
    return _wopen(kxsign::Wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT);
}

extern "C" ssize_t kxsign_pread(int fd, void* into, size_t size, off_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    // _read takes an unsigned count, so larger requests are cut to 1 GiB and return short.
    const unsigned chunk = size < (1u << 30) ? static_cast<unsigned>(size) : (1u << 30);
    return _read(fd, into, chunk);
}
