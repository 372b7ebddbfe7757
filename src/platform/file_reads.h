// Reading a file through a descriptor, as the INI stream and the ELF
// section reader read one: what they need of the system, in their own
// words. posix_file_reads.cpp gives it on Linux; kxsign.exe, which compiles
// those two readers to read files back and explain them as on Linux, gives
// its own (tools/kxsign/file_reads_win32.cpp).
#ifndef KXPROFILE_PLATFORM_FILE_READS_H
#define KXPROFILE_PLATFORM_FILE_READS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx::platform::files {

// Opens `path` (UTF-8 on Windows) for reading, without ever blocking: a
// FIFO without a writer would hold the open forever. -1 when it cannot be
// opened.
int OpenForReading(const std::string& path);

// The size of the open file `fd`, and whether it is a regular file; false
// when it cannot be asked.
bool FileSize(int fd, std::uint64_t& size, bool& regular);

// Reads up to `size` bytes from where `fd` stands into `into`: how many, 0
// at the end of the file, -1 on an error.
std::int64_t ReadSome(int fd, void* into, std::size_t size);

// Reads `size` bytes from byte `offset` of `fd` into `into`, as many reads
// as it takes: how many it read, fewer only where the file ends or cannot
// be read further.
std::size_t ReadAt(int fd, std::uint64_t offset, void* into, std::size_t size);

void CloseFile(int fd);

}  // namespace kx::platform::files

#endif
