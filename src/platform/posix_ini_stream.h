// An INI file as the Windows profile reader decodes it, handed out as a
// stream of UTF-16 pieces so that no file, however large, is held whole.
#ifndef KXPROFILE_PLATFORM_POSIX_INI_STREAM_H
#define KXPROFILE_PLATFORM_POSIX_INI_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kx::platform::posix {

// The piece of the file read at once, in bytes.
constexpr std::size_t kIniChunkBytes = std::size_t{1} << 18;

// Calls `sink` with the file's text in order, piece by piece, until the file
// ends or `sink` returns false. Only a byte order mark makes the file
// Unicode (UTF-16LE, UTF-16BE, UTF-8); any other file is decoded through the
// calling thread's ANSI code page (AnsiToWide), as it decodes whole, or
// through `page` when one is given (a tool reading the file as a host
// elsewhere would). Only regular files are read, and opening one never
// blocks: a FIFO, a device or a directory reads as missing, and so does a
// file larger than kMaxIniFileBytes (platform.h) (from where it grows past
// that, for one that grows while it is read). False when the file is
// missing, not a regular file, too large, cannot be read or cannot be
// decoded at all; pieces already handed out stand. The text is the same
// whatever `chunk_bytes` (at least 1), which tests vary; what is held at once
// is a piece of the file and its text. `max_bytes` stands in for the limit
// where benchmarks and tests read larger files.
bool ReadIniText(const std::string& path, const std::function<bool(std::u16string_view)>& sink,
                 std::size_t chunk_bytes = kIniChunkBytes,
                 std::uint64_t max_bytes = kMaxIniFileBytes, const AnsiCodePage* page = nullptr);

}  // namespace kx::platform::posix

#endif
