// Following the links on the way to an output file one at a time, each from
// a folder held open, so that the kernel never follows one for us.
#include "output_place_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace kxsign {
namespace {

// As many links as the kernel follows before ELOOP.
constexpr int kMaxLinks = 40;

std::string Reason() { return std::strerror(errno); }

// The names of `path` in order, without the empty ones ("a//b", "a/").
std::deque<std::string> Names(const std::string& path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string Joined(const std::vector<std::string>& folders, const std::string& name = "") {
    std::string out;
    for (const std::string& f : folders) out += "/" + f;
    if (!name.empty()) out += "/" + name;
    return out.empty() ? "/" : out;
}

// The kernel's rule for following a link (fs/namei.c, may_follow_link).
bool MayFollow(const struct stat& folder, const struct stat& link) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// Opens the folder a path starts from, "/" or the working folder, and gives
// its absolute path as names.
int StartFolder(bool absolute, std::vector<std::string>& folders) {
    folders.clear();
    if (!absolute) {
        std::vector<char> cwd(PATH_MAX);
        if (getcwd(cwd.data(), cwd.size()) == nullptr) return -1;
        for (const std::string& n : Names(cwd.data())) folders.push_back(n);
    }
    return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

OutputPlace::~OutputPlace() {
    if (dir >= 0) close(dir);
}

bool FindOutputPlace(const std::string& path, bool follow_last, OutputPlace& place,
                     std::string& error) {
    std::deque<std::string> pending = Names(path);
    std::vector<std::string> folders;
    int dir = StartFolder(!path.empty() && path[0] == '/', folders);
    auto fail = [&](const std::string& why) {
        if (dir >= 0) close(dir);
        error = why;
        return false;
    };
    if (dir < 0) return fail(path + ": cannot open the folder it starts from: " + Reason());
    if (!path.empty() && path.back() == '/') {
        return fail(path + ": not a regular file; not replacing it");
    }
    int links = 0;
    bool last_was_link = false;  // the last name came from a link's target
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        const bool last = pending.empty();
        if (last && (name == "." || name == "..")) {
            return fail(path + ": not a regular file; not replacing it");
        }
        if (name == ".") continue;
        if (name == "..") {
            // The parent of the folder reached, as the kernel takes it.
            const int up = openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return fail(path + ": cannot open " + Joined(folders, "..") + ": " + Reason());
            close(dir);
            dir = up;
            if (!folders.empty()) folders.pop_back();
            continue;
        }
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last && !last_was_link) {
                place.name = name;
                place.exists = false;
                break;
            }
            if (last_was_link) {
                return fail(path + ": a symbolic link whose target cannot be reached (" +
                            Joined(folders, name) + ": " + Reason() + "); not replacing the link");
            }
            return fail(path + ": cannot reach " + Joined(folders, name) + ": " + Reason());
        }
        if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            struct stat folder {};
            if (fstat(dir, &folder) != 0) return fail(path + ": " + Reason());
            const std::string link = Joined(folders, name);
            if (!MayFollow(folder, st)) {
                const std::string who = "uid " + std::to_string(st.st_uid);
                return fail(path + ": " + (links == 0 && last ? "" : "leads through " + link + ", ") +
                            "a symbolic link of another user (" + who +
                            ") in a sticky world-writable folder; not following it, as the "
                            "kernel's protected-symlinks rule would not (nothing was written)");
            }
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return fail(path + ": " + link + ": " + Reason());
            }
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
                return fail(path + ": cannot read the link " + link + ": " + Reason());
            }
            const std::string to(target.data(), static_cast<std::size_t>(n));
            if (to[0] == '/') {
                const int root = StartFolder(true, folders);
                if (root < 0) return fail(path + ": cannot open /: " + Reason());
                close(dir);
                dir = root;
            }
            std::deque<std::string> more = Names(to);
            pending.insert(pending.begin(), more.begin(), more.end());
            if (pending.empty()) return fail(path + ": " + link + " points to no file");
            last_was_link = last_was_link || last;
            continue;
        }
        if (last) {
            place.name = name;
            place.exists = true;
            place.st = st;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return fail(path + ": cannot reach " + Joined(folders, name) + ": " + Reason());
        }
        // O_NOFOLLOW: a link put in its place since it was looked at is
        // refused, never followed unchecked.
        const int next = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(path + ": cannot open " + Joined(folders, name) + ": " + Reason());
        close(dir);
        dir = next;
        folders.push_back(name);
    }
    if (place.name.empty()) {
        return fail(path.empty() ? std::string("an empty file name")
                                 : path + ": not a regular file; not replacing it");
    }
    if (place.dir >= 0) close(place.dir);
    place.dir = dir;
    place.dir_path = Joined(folders);
    return true;
}

}  // namespace kxsign
