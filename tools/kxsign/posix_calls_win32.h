// The POSIX calls of the library's ELF section reader and INI reader, which
// kxsign.exe compiles too, to read back and explain files as on Linux: by
// UTF-8 path and always in binary mode. Included before those sources by the
// build, never by kxsign's own code.
#ifndef KXSIGN_POSIX_CALLS_WIN32_H
#define KXSIGN_POSIX_CALLS_WIN32_H

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif
int kxsign_open_utf8(const char* path, int flags);
ssize_t kxsign_pread(int fd, void* into, size_t size, off_t offset);
#ifdef __cplusplus
}
#endif

#define O_CLOEXEC 0
#define O_NOCTTY 0
#define O_NONBLOCK 0
#define open(path, flags) kxsign_open_utf8(path, flags)
#define pread(fd, into, size, offset) kxsign_pread(fd, into, size, offset)

#endif
