// Reading a written library back with the library's own section reader.
#include <fcntl.h>
#include <unistd.h>

#include "elf_embed.h"
#include "platform/elf_sections.h"

namespace kxsign {

bool ReadElfSectionFile(const std::string& path, const std::string& name,
                        std::vector<unsigned char>& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = kx::platform::ReadElfSection(fd, name, out);
    close(fd);
    return ok;
}

}  // namespace kxsign
