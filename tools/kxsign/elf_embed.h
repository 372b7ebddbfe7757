// Writing a resource into a built ELF file as a section that is not loaded.
#ifndef KXSIGN_ELF_EMBED_H
#define KXSIGN_ELF_EMBED_H

#include <string>
#include <vector>

namespace kxsign {

// Returns in `out` a copy of the ELF image `in` in which the section `name` holds
// exactly `data`: an existing section of that name (non-allocated, i.e. without
// SHF_ALLOC) is replaced, otherwise one is added. False with a one-line reason in
// `error` when the image is malformed or the change cannot be made safely.
//
// Nothing below the highest byte still used by the ELF header, the program
// headers, the segments and the sections kept changes, apart from the header's
// e_shoff, e_shnum and e_shstrndx; whatever lay above it (such as what an earlier
// call appended) is dropped before the section data, a copy of the section name
// table when the name is new, and the section header table are appended. So
// embedding again does not grow the file. ELF32 and ELF64, either byte order.
bool EmbedElfSection(const std::vector<unsigned char>& in, const std::string& name,
                     const std::vector<unsigned char>& data,
                     std::vector<unsigned char>& out, std::string& error);

// Reads the section `name` of the ELF file at `path` as the library reads its
// own file (the first section of that name). False when it cannot.
bool ReadElfSectionFile(const std::string& path, const std::string& name,
                        std::vector<unsigned char>& out);

}  // namespace kxsign

#endif
