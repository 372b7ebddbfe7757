#include "platform/elf_sections.h"

#include <cstdint>
#include <cstring>

#include "platform/file_reads.h"

namespace kx::platform {
namespace {

constexpr std::uint32_t kNoBits = 8;  // SHT_NOBITS: the section has no file bytes

bool ReadAt(int fd, std::uint64_t offset, void* into, std::size_t size) {
    return files::ReadAt(fd, offset, into, size) == size;
}

// Field decoding for either word size and either byte order.
struct Layout {
    bool is64;
    bool little;

    // Takes the most significant byte first: little-endian bytes 34 12 are read from index 1 down,
    // giving 0x12, then 0x1234.
    std::uint64_t Get(const unsigned char* p, int size) const {
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) {
            const int at = little ? size - 1 - i : i;
            v = (v << 8) | p[at];
        }
        return v;
    }
    int Word() const { return is64 ? 8 : 4; }
};

struct SectionHeader {
    std::uint32_t name;
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t size;
};

SectionHeader Decode(const Layout& l, const unsigned char* p) {
    // sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, ...
    const int w = l.Word();
    // Flags and address are one word each, so the offset lies at byte 24 and the size at 32 in a
    // 64-bit entry, 16 and 20 in a 32-bit one.
    return {static_cast<std::uint32_t>(l.Get(p, 4)),
            static_cast<std::uint32_t>(l.Get(p + 4, 4)), l.Get(p + 8 + 2 * w, w),
            l.Get(p + 8 + 3 * w, w)};
}

// Subtracts rather than adding offset and size, whose sum could wrap around and seem to fit.
bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

}  // namespace

bool FindElfSection(int fd, const std::string& name, std::uint64_t& offset,
                    std::uint64_t& size) {
    offset = size = 0;
    std::uint64_t file_size = 0;
    bool regular = false;
    if (!files::FileSize(fd, file_size, regular) || file_size < 52) return false;

    unsigned char ident[64] = {};
    if (!ReadAt(fd, 0, ident, 52)) return false;
    if (std::memcmp(ident, "\x7f" "ELF", 4) != 0) return false;
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return false;
    const Layout l{ident[4] == 2, ident[5] == 1};
    if (l.is64 && !ReadAt(fd, 0, ident, 64)) return false;

    const int w = l.Word();
    const std::uint64_t shoff = l.Get(ident + 16 + 8 + 2 * w, w);
    const unsigned char* tail = ident + 16 + 8 + 3 * w + 4;  // after e_flags
    const std::uint64_t shentsize = l.Get(tail + 6, 2);
    std::uint64_t shnum = l.Get(tail + 8, 2);
    std::uint64_t shstrndx = l.Get(tail + 10, 2);
    const std::uint64_t min_entry = l.is64 ? 64 : 40;
    if (shoff == 0 || shentsize < min_entry) return false;

    // Section 0 carries the real count and string-table index when they
    // do not fit the header's 16-bit fields.
    std::vector<unsigned char> entry(shentsize);
    if (!Fits(shoff, shentsize, file_size) || !ReadAt(fd, shoff, entry.data(), shentsize)) {
        return false;
    }
    if (shnum == 0) shnum = Decode(l, entry.data()).size;
    if (shstrndx == 0xFFFF) shstrndx = l.Get(entry.data() + 8 + 4 * w, 4);  // sh_link
    if (shnum == 0 || shstrndx >= shnum || shnum > file_size / shentsize ||
        !Fits(shoff, shnum * shentsize, file_size)) {
        return false;
    }

    std::vector<unsigned char> table(shnum * shentsize);
    if (!ReadAt(fd, shoff, table.data(), table.size())) return false;
    const SectionHeader names = Decode(l, table.data() + shstrndx * shentsize);
    if (names.type == kNoBits || !Fits(names.offset, names.size, file_size)) return false;
    std::vector<char> strings(names.size + 1, '\0');
    if (!ReadAt(fd, names.offset, strings.data(), names.size)) return false;

    for (std::uint64_t i = 1; i < shnum; ++i) {
        const SectionHeader s = Decode(l, table.data() + i * shentsize);
        if (s.name >= names.size || name != strings.data() + s.name) continue;
        if (s.type == kNoBits || !Fits(s.offset, s.size, file_size)) return false;
        offset = s.offset;
        size = s.size;
        return true;
    }
    return false;
}

bool ReadElfSectionAt(int fd, std::uint64_t offset, std::uint64_t size,
                      std::vector<unsigned char>& out) {
    out.clear();
    // Matters where size_t is 32 bits and the cast below would truncate.
    if (size > SIZE_MAX) return false;
    out.resize(static_cast<std::size_t>(size));
    if (size > 0 && !ReadAt(fd, offset, out.data(), out.size())) {
        out.clear();
        return false;
    }
    return true;
}

bool ReadElfSection(int fd, const std::string& name, std::vector<unsigned char>& out) {
    out.clear();
    std::uint64_t offset = 0, size = 0;
    return FindElfSection(fd, name, offset, size) && ReadElfSectionAt(fd, offset, size, out);
}

}  // namespace kx::platform
