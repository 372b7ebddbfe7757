// kxsign check on a built library: which key it is built with, and what it
// makes of the table it carries.
#ifndef KXSIGN_LIBRARY_CHECK_H
#define KXSIGN_LIBRARY_CHECK_H

#include <string>
#include <vector>

#include "library_key.h"
#include "parallel.h"

namespace kxsign {

// One line saying whether `public_key` (the file `public_path`) is the
// library's built-in key, then the table it carries line by line as for a
// table file, or what it reads without one. True when PUBLIC is its key and
// no line of its table is skipped; false with `error` when the library
// cannot be read.
bool CheckLibrary(const std::string& public_path, const std::vector<unsigned char>& public_key,
                  const std::string& library_path, const std::vector<unsigned char>& bytes,
                  LibraryKind kind, std::vector<std::string>& report, const ThreadOptions& how,
                  std::string& error);

}  // namespace kxsign

#endif
