// kxsign's file calls on Windows: UTF-8 paths become UTF-16 for the wide
// calls, and a private key gets a DACL that lets its owner alone in.
#include "files.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "reparse_points_win32.h"
#include "windows_text.h"

namespace kxsign {
namespace {

// A security descriptor whose DACL grants the process's user full control
// and nobody else anything, inheriting nothing from the folder.
struct OwnerOnly {
    // Owned by this struct and lent to SECURITY_ATTRIBUTES as a bare pointer, so the struct has to
    // outlive the CreateFileW call that uses it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~OwnerOnly() {
        // The conversion in Make allocates the descriptor with LocalAlloc, so LocalFree is its
        // matching release.
        if (descriptor != nullptr) LocalFree(descriptor);
    }
    bool Make() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        // Called without a buffer, this fails but reports the size needed. If size stays 0, the
        // one-byte buffer below is never filled and got becomes false.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::unique_ptr<unsigned char[]> user(new unsigned char[size == 0 ? 1 : size]);
        const bool got = size > 0 && GetTokenInformation(token, TokenUser, user.get(), size, &size);
        CloseHandle(token);
        if (!got) return false;
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid)) {
            return false;
        }
        // P: protected (no inherited entries); one entry, full access for the user.
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    &descriptor, nullptr) != 0;
    }
};

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const std::string& path) { DeleteFileW(Wide(path).c_str()); }

bool WriteNewFile(const std::string& path, const unsigned char* bytes, std::size_t size,
                  bool owner_only, std::string& error) {
    const std::wstring wide = Wide(path);
    if (!CheckReparsePoints(path, wide, false, error)) return false;
    OwnerOnly security;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (owner_only) {
        if (!security.Make()) {
            error = path + ": cannot make a DACL for its owner alone: " + Reason(GetLastError());
            return false;
        }
        attributes.lpSecurityDescriptor = security.descriptor;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = path + (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                            ? ": already exists; not replacing it"
                            : ": cannot create: " + Reason(code));
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(size - done < (1u << 30) ? size - done : (1u << 30));
        ok = WriteFile(file, bytes + done, chunk, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    ok = ok && FlushFileBuffers(file);
    const DWORD code = GetLastError();
    if (!CloseHandle(file) || !ok) {
        DeleteFileW(wide.c_str());
        error = path + ": cannot write: " + Reason(code);
        return false;
    }
    return true;
}

}  // namespace kxsign
