// What posix_calls_win32.h names, for the readers it is included into.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/types.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix_codepage.h"
#include "windows_text.h"

extern "C" int kxsign_open_utf8(const char* path, int flags) {
    // O_CLOEXEC is defined as 0 for Windows, so _O_NOINHERIT is what keeps child processes from
    // inheriting the descriptor.
    return _wopen(kxsign::Wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT);
}

extern "C" ssize_t kxsign_pread(int fd, void* into, size_t size, off_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    // _read takes an unsigned count, so larger requests are cut to 1 GiB and return short.
    const unsigned chunk = size < (1u << 30) ? static_cast<unsigned>(size) : (1u << 30);
    return _read(fd, into, chunk);
}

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
