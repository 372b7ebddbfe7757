// Writing a command's OUTPUT file with care for what was there: the file is
// replaced whole or not at all, keeps the mode of the file it replaces, and a
// symbolic link is written through to its target, unless another user could
// have planted it (see output_place_posix.h, reparse_points_win32.h).
#ifndef KXSIGN_OUTPUT_FILE_H
#define KXSIGN_OUTPUT_FILE_H

#include <functional>
#include <string>
#include <vector>

namespace kxsign {

// The mode of a new OUTPUT, less the umask: a data file (0666) or a library
// (0777, as a linker makes it).
enum class OutputKind { kData, kLibrary };

// Looks at the file written, by its path, before it takes the place of
// OUTPUT; false with a reason refuses it.
using OutputCheck = std::function<bool(const std::string& written, std::string& error)>;

// Writes `bytes` to `path`: into a new temporary file beside it (beside the
// link's target when `path` is a symbolic link), synced, checked by `check`
// when given, then renamed over `path` and the directory synced. `path` may be
// the input that `bytes` came from. An existing file's mode (and, where
// allowed, owner and group) is kept; a new one gets `kind`'s mode less the
// umask (and without set-id bits when the old owner cannot be kept). Refuses
// a dangling link, a link the protected-symlinks rule would not follow (on
// Windows one of another user) and anything that is not a regular file. On
// any failure `path` is as it was, and only the temporary file is removed.
bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes,
                 OutputKind kind, std::string& error, const OutputCheck& check = {});

}  // namespace kxsign

#endif
