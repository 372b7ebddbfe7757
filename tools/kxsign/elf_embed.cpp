#include "elf_embed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kxsign {
namespace {

using u64 = std::uint64_t;

constexpr u64 kNull = 0;       // SHT_NULL / PT_NULL
constexpr u64 kProgBits = 1;   // SHT_PROGBITS
constexpr u64 kRela = 4;       // SHT_RELA: sh_info names the section relocated
constexpr u64 kNoBits = 8;     // SHT_NOBITS: no bytes in the file
constexpr u64 kRel = 9;        // SHT_REL
constexpr u64 kAlloc = 0x2;    // SHF_ALLOC
constexpr u64 kInfoLink = 0x40;  // SHF_INFO_LINK
constexpr u64 kLoReserve = 0xFF00;  // SHN_LORESERVE: first index a 16-bit field cannot hold
constexpr u64 kXIndex = 0xFFFF;     // SHN_XINDEX / PN_XNUM: the value is in section 0

// Field access for either word size and either byte order.
struct Layout {
    bool is64;
    bool little;

    int Word() const { return is64 ? 8 : 4; }

    u64 Get(const unsigned char* p, int size) const {
        u64 v = 0;
        for (int i = 0; i < size; ++i) v = (v << 8) | p[little ? size - 1 - i : i];
        return v;
    }
    void Put(unsigned char* p, int size, u64 v) const {
        for (int i = 0; i < size; ++i) {
            p[little ? i : size - 1 - i] = static_cast<unsigned char>(v & 0xFF);
            v >>= 8;
        }
    }
};

// Offsets of section header fields.
struct ShField {
    int name = 0, type = 4, flags = 8, addr, offset, size, link, info, align, entsize;
    explicit ShField(int w)
        : addr(8 + w), offset(8 + 2 * w), size(8 + 3 * w), link(8 + 4 * w),
          info(12 + 4 * w), align(16 + 4 * w), entsize(16 + 5 * w) {}
};

bool Fits(u64 offset, u64 size, u64 file_size) {
    return offset <= file_size && size <= file_size - offset;
}

bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

}  // namespace

bool EmbedElfSection(const std::vector<unsigned char>& in, const std::string& name,
                     const std::vector<unsigned char>& data,
                     std::vector<unsigned char>& out, std::string& error) {
    out.clear();
    error.clear();
    if (name.empty() || name.find('\0') != std::string::npos) {
        return Fail(error, "the section name is empty or contains a NUL");
    }
    const u64 file_size = in.size();
    if (file_size < 16 || std::memcmp(in.data(), "\x7f" "ELF", 4) != 0) {
        return Fail(error, "not an ELF file");
    }
    if (in[4] != 1 && in[4] != 2) return Fail(error, "unsupported ELF class");
    if (in[5] != 1 && in[5] != 2) return Fail(error, "unsupported ELF byte order");
    const Layout l{in[4] == 2, in[5] == 1};
    const int w = l.Word();
    const ShField f(w);
    const u64 ehdr_size = l.is64 ? 64 : 52;
    const u64 shdr_size = l.is64 ? 64 : 40;
    const u64 phdr_size = l.is64 ? 56 : 32;
    if (file_size < ehdr_size) return Fail(error, "truncated ELF header");

    const unsigned char* h = in.data();
    const u64 phoff = l.Get(h + 24 + w, w);
    const u64 shoff = l.Get(h + 24 + 2 * w, w);
    const u64 ehsize = l.Get(h + 28 + 3 * w, 2);
    const u64 phentsize = l.Get(h + 30 + 3 * w, 2);
    u64 phnum = l.Get(h + 32 + 3 * w, 2);
    const u64 shentsize = l.Get(h + 34 + 3 * w, 2);
    u64 shnum = l.Get(h + 36 + 3 * w, 2);
    u64 shstrndx = l.Get(h + 38 + 3 * w, 2);

    if (shoff == 0) return Fail(error, "the file has no section header table");
    if (shentsize < shdr_size) return Fail(error, "bad section header entry size");
    if (!Fits(shoff, shentsize, file_size)) {
        return Fail(error, "section header table lies outside the file");
    }
    // Counts and the name table index too large for the 16-bit header
    // fields live in section 0.
    const unsigned char* first = h + shoff;
    const bool extended_count = shnum == 0;
    if (extended_count) shnum = l.Get(first + f.size, w);
    if (shstrndx == kXIndex) {
        shstrndx = l.Get(first + f.link, 4);
    } else if (shstrndx >= kLoReserve) {
        return Fail(error, "bad section name table index");
    }
    if (phnum == kXIndex) phnum = l.Get(first + f.info, 4);
    if (shnum == 0 || shnum > file_size / shentsize ||
        !Fits(shoff, shnum * shentsize, file_size)) {
        return Fail(error, "section header table lies outside the file");
    }
    if (shstrndx == 0) return Fail(error, "the file has no section name table");
    if (shstrndx >= shnum) return Fail(error, "bad section name table index");

    // The highest byte anything kept still uses; the old section header
    // table is rewritten, so it does not count.
    u64 used = ehdr_size;
    if (ehsize > used && ehsize <= file_size) used = ehsize;
    if (phnum > 0) {
        if (phentsize < phdr_size || phnum > file_size / phentsize ||
            !Fits(phoff, phnum * phentsize, file_size)) {
            return Fail(error, "program header table lies outside the file");
        }
        used = std::max(used, phoff + phnum * phentsize);
        for (u64 i = 0; i < phnum; ++i) {
            const unsigned char* p = h + phoff + i * phentsize;
            if (l.Get(p, 4) == kNull) continue;
            const u64 offset = l.Get(p + (l.is64 ? 8 : 4), w);
            const u64 filesz = l.Get(p + (l.is64 ? 32 : 16), w);
            if (!Fits(offset, filesz, file_size)) {
                return Fail(error, "segment " + std::to_string(i) + " lies outside the file");
            }
            used = std::max(used, offset + filesz);
        }
    }

    std::vector<unsigned char> table(in.begin() + static_cast<std::ptrdiff_t>(shoff),
                                     in.begin() + static_cast<std::ptrdiff_t>(shoff + shnum * shentsize));
    auto at = [&](u64 index, int field) { return table.data() + index * shentsize + field; };
    auto get = [&](u64 index, int field, int size) { return l.Get(at(index, field), size); };

    const u64 names_offset = get(shstrndx, f.offset, w);
    const u64 names_size = get(shstrndx, f.size, w);
    if (get(shstrndx, f.type, 4) == kNoBits || !Fits(names_offset, names_size, file_size)) {
        return Fail(error, "section name table lies outside the file");
    }
    const unsigned char* names = h + names_offset;
    // Read names as the library's reader does: the table's end ends a name.
    auto name_at = [&](u64 index) {
        if (index >= names_size) return std::string();
        const char* s = reinterpret_cast<const char*>(names + index);
        return std::string(s, strnlen(s, static_cast<std::size_t>(names_size - index)));
    };

    // A name outside the table would read as "" here but as whatever lies
    // past the table once a copy of it grows: refuse rather than guess.
    for (u64 i = 1; i < shnum; ++i) {
        if (get(i, f.name, 4) >= names_size) {
            return Fail(error, "the name of section " + std::to_string(i) +
                                   " lies past the end of the section name table");
        }
    }

    u64 target = 0;
    for (u64 i = 1; i < shnum; ++i) {
        if (name_at(get(i, f.name, 4)) != name) continue;
        if (target != 0) return Fail(error, "section " + name + " appears more than once");
        target = i;
    }
    u64 name_index = 0;
    bool new_names = false;
    if (target != 0) {
        if ((get(target, f.flags, w) & kAlloc) != 0) {
            return Fail(error, "section " + name + " is loaded into memory and cannot be replaced");
        }
        if (target == shstrndx) {
            return Fail(error, "section " + name + " holds the section names and cannot be replaced");
        }
        for (u64 i = 1; i < shnum; ++i) {
            const u64 type = get(i, f.type, 4);
            const bool info_is_index =
                type == kRel || type == kRela || (get(i, f.flags, w) & kInfoLink) != 0;
            if (i != target && (get(i, f.link, 4) == target ||
                                (info_is_index && get(i, f.info, 4) == target))) {
                return Fail(error, "section " + name + " is used by section " +
                                       std::to_string(i) + " and cannot be replaced");
            }
        }
        name_index = get(target, f.name, 4);
    } else {
        const std::string wanted = name + '\0';
        const unsigned char* hit = std::search(names, names + names_size, wanted.begin(), wanted.end());
        if (hit != names + names_size) {
            name_index = static_cast<u64>(hit - names);
        } else {
            new_names = true;
            if ((get(shstrndx, f.flags, w) & kAlloc) != 0) {
                return Fail(error, "the section name table is loaded into memory and cannot be moved");
            }
        }
    }

    for (u64 i = 1; i < shnum; ++i) {
        if (i == target || (new_names && i == shstrndx) || get(i, f.type, 4) == kNoBits) continue;
        const u64 offset = get(i, f.offset, w);
        const u64 size = get(i, f.size, w);
        if (!Fits(offset, size, file_size)) {
            return Fail(error, "section " + std::to_string(i) + " lies outside the file");
        }
        used = std::max(used, offset + size);
    }

    // Size check before building: ELF32 offsets are 32-bit.
    const u64 add_names = new_names ? names_size + 1 + name.size() + 1 : 0;
    const u64 add_sections = (target == 0 ? shnum + 1 : shnum) * shentsize;
    const u64 limit = l.is64 ? ~u64{0} / 2 : 0xFFFFFFFFu;
    if (data.size() > limit || add_names > limit || used + add_names + data.size() + 8 + add_sections > limit) {
        return Fail(error, "the result would be too large for this ELF class");
    }

    out.reserve(static_cast<std::size_t>(used + add_names + data.size() + 8 + add_sections));
    out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
    if (new_names) {
        // A copy at the end, so that nothing before it has to move.
        const u64 copy_offset = out.size();
        out.insert(out.end(), names, names + names_size);
        if (names_size == 0 || names[names_size - 1] != 0) out.push_back(0);
        name_index = out.size() - copy_offset;
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        l.Put(at(shstrndx, f.offset), w, copy_offset);
        l.Put(at(shstrndx, f.size), w, out.size() - copy_offset);
    }
    const u64 data_offset = out.size();
    out.insert(out.end(), data.begin(), data.end());

    if (target == 0) {
        target = shnum++;
        table.resize(static_cast<std::size_t>(shnum * shentsize), 0);
    }
    l.Put(at(target, f.name), 4, name_index);
    l.Put(at(target, f.type), 4, kProgBits);
    l.Put(at(target, f.flags), w, 0);
    l.Put(at(target, f.addr), w, 0);
    l.Put(at(target, f.offset), w, data_offset);
    l.Put(at(target, f.size), w, data.size());
    l.Put(at(target, f.link), 4, 0);
    l.Put(at(target, f.info), 4, 0);
    l.Put(at(target, f.align), w, 1);
    l.Put(at(target, f.entsize), w, 0);

    const bool extended = extended_count || shnum >= kLoReserve;
    if (extended) l.Put(at(0, f.size), w, shnum);

    out.resize(static_cast<std::size_t>((out.size() + static_cast<u64>(w) - 1) / static_cast<u64>(w) * static_cast<u64>(w)), 0);
    const u64 new_shoff = out.size();
    out.insert(out.end(), table.begin(), table.end());

    unsigned char* oh = out.data();
    l.Put(oh + 24 + 2 * w, w, new_shoff);
    l.Put(oh + 36 + 3 * w, 2, extended ? 0 : shnum);
    // The name table keeps its index, so e_shstrndx (or section 0's sh_link) stays.
    return true;
}

}  // namespace kxsign
