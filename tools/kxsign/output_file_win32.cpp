// Replacing OUTPUT files with Windows calls: a new temporary file beside the
// file, flushed, then moved over it with MoveFileExW, write-through. The new
// file has the rights its folder passes on, whether it replaces one or not
// (Windows files have no mode to keep).
#include "output_file.h"

#include "reparse_points_win32.h"
#include "windows_text.h"

// windows.h names its own ReplaceFile so.
#undef ReplaceFile

namespace kxsign {
namespace {

std::wstring DirectoryOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    return path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Where the bytes go: `path`, or the file a symbolic link `path` names
// (a reparse point on Windows; Wine shows a Unix link as the file itself),
// once every link on the way is known to be the user's own.
bool Destination(const std::string& path, const std::wstring& wide, std::wstring& target,
                 std::string& error) {
    if (!CheckReparsePoints(path, wide, true, error)) return false;
    target = wide;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        error = path + ": " + Reason(code);
        return false;
    }
    // (A link that points nowhere still has attributes of its own on Windows.)
    const HANDLE file = CreateFileW(wide.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::wstring resolved(32768, L'\0');
    const DWORD n = file == INVALID_HANDLE_VALUE
                        ? 0
                        : GetFinalPathNameByHandleW(file, &resolved[0], 32768, FILE_NAME_NORMALIZED);
    const DWORD code = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (n > 0 && n < 32768) {
        target = resolved.substr(0, n);
        attributes = GetFileAttributesW(target.c_str());
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = path + ": a symbolic link whose target cannot be reached (" + Reason(code) +
                "); not replacing the link";
        return false;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        error = path + ": not a regular file; not replacing it";
        return false;
    }
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes,
                 OutputKind /*kind: Windows files have no mode bits*/, std::string& error,
                 const OutputCheck& check) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) {
        error = path + ": not a valid file name";
        return false;
    }
    std::wstring target;
    if (!Destination(path, wide, target, error)) return false;

    // A fresh name beside the target, never one that is there already.
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    unsigned seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        wchar_t suffix[16];
        swprintf(suffix, 16, L"%06X", (seed >> 8) & 0xFFFFFF);
        temp = DirectoryOf(target) + L"\\." + NameOf(target) + L".kxsign-" + suffix;
        file = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (file == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS &&
            code != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = path + ": cannot create a temporary file beside it: " + Reason(code);
        return false;
    }
    auto fail = [&](const std::string& why) {
        DeleteFileW(temp.c_str());
        error = why;
        return false;
    };
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        DWORD wrote = 0;
        const std::size_t left = bytes.size() - done;
        written = WriteFile(file, bytes.data() + done,
                            static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30)), &wrote,
                            nullptr) &&
                  wrote > 0;
        done += wrote;
    }
    written = written && FlushFileBuffers(file);
    code = GetLastError();
    if (!CloseHandle(file) || !written) return fail(path + ": cannot write: " + Reason(code));
    if (check && !check(Utf8(temp), error)) return fail(error);
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(path + ": cannot replace: " + Reason(GetLastError()));
    }
    return true;
}

}  // namespace kxsign
