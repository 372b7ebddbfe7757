// What the library's ELF section reader and INI stream need of Windows, for
// kxsign.exe, which compiles them to read files back as on Linux.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/file_reads.h"
#include "platform/platform.h"
#include "platform/posix_codepage.h"
#include "windows_text.h"

namespace kx::platform::files {

int OpenForReading(const std::string& path) {
    return _wopen(kxsign::Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool FileSize(int fd, std::uint64_t& size, bool& regular) {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    return true;
}

std::int64_t ReadSome(int fd, void* into, std::size_t size) {
    const unsigned chunk = size < (1u << 30) ? static_cast<unsigned>(size) : (1u << 30);
    return _read(fd, into, chunk);
}

std::size_t ReadAt(int fd, std::uint64_t offset, void* into, std::size_t size) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = ReadSome(fd, bytes + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void CloseFile(int fd) { _close(fd); }

}  // namespace kx::platform::files

// The INI reader's conversion of a piece of an ANSI file, for kxsign.exe:
// the system converts in the code page given, which tells nothing of
// where a character that a piece's end cuts may go on. A piece is cut after
// the last three bytes below 0x80 in a row near its end (a whole character
// in every code page Windows sets as the ANSI one, and no UTF-8 lead byte
// before them is cut short), else converted whole, as this reader always
// did on Windows. A tool's file, not a host's: the library on Windows
// leaves ANSI files to the system's reader.
namespace kx::platform::posix {

std::size_t AnsiToWidePrefix(AnsiCodePage page, const char* text, std::size_t length,
                             bool final, std::u16string& out) {
    std::size_t cut = length;
    CPINFO info{};
    if (!final && GetCPInfo(AnsiCodePageNumber(page), &info) && info.MaxCharSize > 1) {
        const auto low = [text](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
        const std::size_t stop = length > 4096 ? length - 4096 : 0;
        for (std::size_t end = length; end >= 3 && end > stop; --end) {
            if (low(end - 1) && low(end - 2) && low(end - 3)) {
                cut = end;
                break;
            }
        }
    }
    return AnsiToWide(page, text, cut, out) ? cut : kNotConverted;
}

std::size_t AnsiToWidePrefix(const char* text, std::size_t length, bool final,
                             std::u16string& out) {
    return AnsiToWidePrefix(CurrentAnsiCodePage(), text, length, final, out);
}

}  // namespace kx::platform::posix
