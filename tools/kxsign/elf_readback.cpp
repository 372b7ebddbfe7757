// Reading a written library back with the library's own section reader.
#include "elf_embed.h"
#include "platform/elf_sections.h"
#include "platform/file_reads.h"

namespace kxsign {

bool ReadElfSectionFile(const std::string& path, const std::string& name,
                        std::vector<unsigned char>& out) {
    out.clear();
    const int fd = kx::platform::files::OpenForReading(path);
    if (fd < 0) return false;
    const bool ok = kx::platform::ReadElfSection(fd, name, out);
    kx::platform::files::CloseFile(fd);
    return ok;
}

}  // namespace kxsign
