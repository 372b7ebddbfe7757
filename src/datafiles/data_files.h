// The data files beside the host executable.
#ifndef KXPROFILE_DATAFILES_DATA_FILES_H
#define KXPROFILE_DATAFILES_DATA_FILES_H

#include <cstddef>
#include <string>

namespace kx {

constexpr char16_t kFallbackProfileFile[] = u"kxprofile_r.data";
constexpr char16_t kFallbackProfileSection[] = u"kxprofile_r";
constexpr char16_t kVersionFile[] = u"kxver.data";
constexpr char16_t kVersionKey[] = u"ver";
// The INI reader's buffer for a value text, terminator included.
constexpr std::size_t kIniValueUnits = 2048;

// The directory of the host executable with its trailing separator; empty
// when the executable has no directory (its path cannot be had, names no
// file, or has no separator). Computed once per process, the first time it
// is asked for; later changes of directory do not move it.
const std::u16string& GetHostDirectory();

// The host directory followed by `name`, or empty when the executable's path
// could not be had. Never cut: a long directory gets a longer path rather
// than a wrong one.
std::u16string BuildDataFilePath(const char16_t* name);

// The value text of `key` in `section` of the data file `name`, as the INI
// reader leaves it in a buffer of kIniValueUnits; empty when the file, the
// section or the key is missing, or the host directory is unknown.
std::u16string ReadDataFileValue(const char16_t* name, const char16_t* section,
                                 const char16_t* key);

}  // namespace kx

#endif
