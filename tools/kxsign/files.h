// The file calls kxsign's shared code needs, by UTF-8 path on every system:
// files_posix.cpp or files_win32.cpp.
#ifndef KXSIGN_FILES_H
#define KXSIGN_FILES_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace kxsign {

// fopen of a UTF-8 path (binary modes only).
std::FILE* OpenFile(const std::string& path, const char* mode);

// Whether anything, a link that points nowhere too, is named `path`.
bool PathExists(const std::string& path);

void RemoveFile(const std::string& path);

// Creates `path`, never replacing a file, writes `size` bytes and syncs.
// `owner_only`: readable and writable by its owner alone (mode 0600 on
// POSIX, a DACL for the owner alone on Windows); otherwise 0644, or the
// folder's inherited rights on Windows.
bool WriteNewFile(const std::string& path, const unsigned char* bytes, std::size_t size,
                  bool owner_only, std::string& error);

}  // namespace kxsign

#endif
