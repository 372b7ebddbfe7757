// Reading a written library back with the library's own section reader,
// compiled for Windows over posix_calls_win32.h.
#include <io.h>

#include "elf_embed.h"
#include "platform/elf_sections.h"

extern "C" int kxsign_open_utf8(const char* path, int flags);

namespace kxsign {

bool ReadElfSectionFile(const std::string& path, const std::string& name,
                        std::vector<unsigned char>& out) {
    out.clear();
    const int fd = kxsign_open_utf8(path.c_str(), 0);
    if (fd < 0) return false;
    const bool ok = kx::platform::ReadElfSection(fd, name, out);
    _close(fd);
    return ok;
}

}  // namespace kxsign
