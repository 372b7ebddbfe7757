// Where a file kxsign writes goes on POSIX systems: its folder, held open,
// and its name there, found by following symbolic links one at a time as
// Linux does with fs.protected_symlinks on, whatever the system's setting.
// The writers in output_file_posix.cpp and files_posix.cpp share it.
#ifndef KXSIGN_OUTPUT_PLACE_POSIX_H
#define KXSIGN_OUTPUT_PLACE_POSIX_H

#include <sys/stat.h>

#include <string>

namespace kxsign {

// An open folder and a name in it; the folder closes with the object.
struct OutputPlace {
    int dir = -1;          // an O_PATH descriptor of the folder
    std::string dir_path;  // the folder's absolute path, with no link in it
    std::string name;      // never empty, ".", ".." or a path
    bool exists = false;   // whether `name` is there; then `st` is its lstat
    struct stat st {};

    OutputPlace() = default;
    OutputPlace(const OutputPlace&) = delete;
    OutputPlace& operator=(const OutputPlace&) = delete;
    ~OutputPlace();
};

// Finds where `path` leads. A symbolic link on the way (in any folder, in a
// link's target, and the last name too when `follow_last`) is followed only
// where the kernel's protected-symlinks rule lets it be: the link is the
// effective user's, or its folder is not both sticky and world-writable, or
// the link's owner owns that folder. Another user's link planted in a shared
// folder such as /tmp is refused, with one line naming it. With
// `follow_last`, a last link that points nowhere is refused too; the last
// name itself need not exist. The folders are opened without following any
// link, so what was checked is what is written into.
bool FindOutputPlace(const std::string& path, bool follow_last, OutputPlace& place,
                     std::string& error);

}  // namespace kxsign

#endif
