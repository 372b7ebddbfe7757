// The Windows form of kxsign's rule for links on the way to a file it
// writes: a symbolic link or junction is followed only when the user (or the
// system) owns it. The writers in output_file_win32.cpp and files_win32.cpp
// share it.
#ifndef KXSIGN_REPARSE_POINTS_WIN32_H
#define KXSIGN_REPARSE_POINTS_WIN32_H

#include <string>

namespace kxsign {

// What the check asks of one path: whether it is a symbolic link or a
// junction, whether its owner is trusted, and where it points (absolute, or
// relative to the link's folder).
struct ReparsePoint {
    bool is_link = false;
    bool trusted_owner = false;
    std::wstring target;
};

// Looks at `path`; false when nothing is there. Tests replace it, since Wine
// makes no reparse points; the default asks the file system.
using ReparseLookup = bool (*)(const std::wstring& path, ReparsePoint& point);
extern ReparseLookup g_reparse_lookup;

// Walks `wide` (the path `shown` names) folder by folder, following each
// link on the way and through its target, the last name too when
// `follow_last`. A link whose owner is neither the user, the token's default
// owner, SYSTEM nor the Administrators is refused with one line naming it.
bool CheckReparsePoints(const std::string& shown, const std::wstring& wide, bool follow_last,
                        std::string& error);

}  // namespace kxsign

#endif
