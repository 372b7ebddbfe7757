// Symbolic links and junctions on the way to an output file, read one at a
// time with their owners, before the system follows them.
#include "reparse_points_win32.h"

#include <aclapi.h>
#include <winioctl.h>

#include <cstdint>
#include <vector>

#include "windows_text.h"

namespace kxsign {
namespace {

// As many links as Windows follows in one name.
constexpr int kMaxLinks = 63;
constexpr DWORD kSymlinkTag = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (a junction)
constexpr DWORD kRelativeSymlink = 1;         // SYMLINK_FLAG_RELATIVE

// The token's user and default owner, for comparing a link's owner with.
bool TokenSid(TOKEN_INFORMATION_CLASS which, std::vector<unsigned char>& out) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, which, nullptr, 0, &size);
    out.assign(size == 0 ? 1 : size, 0);
    const bool got = size > 0 && GetTokenInformation(token, which, out.data(), size, &size);
    CloseHandle(token);
    return got;
}

bool IsTrusted(PSID owner) {
    std::vector<unsigned char> user, deflt;
    if (TokenSid(TokenUser, user) &&
        EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) {
        return true;
    }
    if (TokenSid(TokenOwner, deflt) &&
        EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(deflt.data())->Owner)) {
        return true;
    }
    return IsWellKnownSid(owner, WinLocalSystemSid) ||
           IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

std::uint16_t Word(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The target a link's reparse data names, "\??\C:\..." made "C:\...".
std::wstring TargetOf(const std::vector<unsigned char>& data, DWORD size) {
    if (size < 16) return L"";
    const DWORD tag = data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24;
    const std::size_t header = tag == kSymlinkTag ? 20 : 16;  // a symlink has Flags too
    const std::size_t offset = Word(&data[8]), length = Word(&data[10]);
    if (size < header || header + offset + length > size || length % 2 != 0) return L"";
    std::wstring name(length / 2, L'\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
        name[i] = static_cast<wchar_t>(Word(&data[header + offset + 2 * i]));
    }
    const bool relative = tag == kSymlinkTag && (data[16] & kRelativeSymlink) != 0;
    if (relative) return name;
    if (name.rfind(L"\\??\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
    if (name.rfind(L"\\??\\", 0) == 0) return name.substr(4);
    return name;
}

bool LookUp(const std::wstring& path, ReparsePoint& point) {
    point = ReparsePoint{};
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    const HANDLE file = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A reparse point that cannot be looked at counts as a link of a stranger.
    point.is_link = true;
    if (file == INVALID_HANDLE_VALUE) return true;
    std::vector<unsigned char> data(16 * 1024);  // MAXIMUM_REPARSE_DATA_BUFFER_SIZE
    DWORD size = 0;
    const bool read = DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                      static_cast<DWORD>(data.size()), &size, nullptr) != 0;
    const DWORD tag = read && size >= 4 ? (data[0] | data[1] << 8 | data[2] << 16 |
                                           static_cast<DWORD>(data[3]) << 24)
                                        : 0;
    if (read && tag != kSymlinkTag && tag != kMountPointTag) {
        // Not a name for another file (a deduplicated or cloud file, say).
        CloseHandle(file);
        point.is_link = false;
        return true;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        owner != nullptr) {
        point.trusted_owner = IsTrusted(owner);
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    CloseHandle(file);
    if (read) point.target = TargetOf(data, size);
    return true;
}

// How much of an absolute path is its root: "C:\" or "\\server\share\".
std::size_t RootLength(const std::wstring& path) {
    std::wstring p = path;
    std::size_t skip = 0;
    if (p.rfind(L"\\\\?\\", 0) == 0) {
        skip = 4;
        p = p.substr(4);
        if (p.rfind(L"UNC\\", 0) == 0) {
            const std::size_t share = p.find(L'\\', 4);
            const std::size_t end = share == std::wstring::npos ? share : p.find(L'\\', share + 1);
            return end == std::wstring::npos ? path.size() : skip + end + 1;
        }
    }
    if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') return skip + 3;
    if (p.rfind(L"\\\\", 0) == 0) {
        const std::size_t share = p.find(L'\\', 2);
        const std::size_t end = share == std::wstring::npos ? share : p.find(L'\\', share + 1);
        return end == std::wstring::npos ? path.size() : skip + end + 1;
    }
    return 0;
}

std::wstring Full(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (got == 0 || got >= n) return path;
    full.resize(got);
    return full;
}

}  // namespace

ReparseLookup g_reparse_lookup = LookUp;

bool CheckReparsePoints(const std::string& shown, const std::wstring& wide, bool follow_last,
                        std::string& error) {
    std::wstring current = Full(wide);
    for (int links = 0; links <= kMaxLinks; ++links) {
        const std::size_t root = RootLength(current);
        if (root == 0) return true;  // a device name or the like: no folders to walk
        bool followed = false;
        for (std::size_t pos = root; pos < current.size() && !followed;) {
            std::size_t end = current.find(L'\\', pos);
            if (end == std::wstring::npos) end = current.size();
            const std::wstring prefix = current.substr(0, end);
            const bool last = current.find_first_not_of(L'\\', end) == std::wstring::npos;
            ReparsePoint point;
            if (!g_reparse_lookup(prefix, point)) return true;  // the rest is not there yet
            if (point.is_link && (!last || follow_last)) {
                if (!point.trusted_owner) {
                    const std::string link = Utf8(prefix);
                    error = shown + ": " + (link == shown ? "" : "leads through " + link + ", ") +
                            "a symbolic link or junction of another user; not following it "
                            "(nothing was written)";
                    return false;
                }
                if (point.target.empty()) return true;  // the system follows what we cannot read
                std::wstring target = point.target;
                if (RootLength(target) == 0) {
                    target = prefix.substr(0, prefix.find_last_of(L'\\')) + L"\\" + target;
                }
                current = Full(target + current.substr(end));
                followed = true;
            }
            pos = end + 1;
        }
        if (!followed) return true;
    }
    error = shown + ": more than " + std::to_string(kMaxLinks) +
            " links on the way; not following them";
    return false;
}

}  // namespace kxsign
