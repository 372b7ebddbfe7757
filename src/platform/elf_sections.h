// Reading one section of an ELF file by name.
#ifndef KXPROFILE_PLATFORM_ELF_SECTIONS_H
#define KXPROFILE_PLATFORM_ELF_SECTIONS_H

#include <string>
#include <vector>

namespace kx::platform {

// Reads the bytes of the section called `name` in the ELF file open as `fd`
// into `out`. False when the file is not a well-formed ELF file, has no such
// section, or the section's bytes lie outside the file.
bool ReadElfSection(int fd, const std::string& name, std::vector<unsigned char>& out);

}  // namespace kx::platform

#endif
