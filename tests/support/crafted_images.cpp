#include "crafted_images.h"

#include <cstring>
#include <stdexcept>

namespace kxcraft {

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = static_cast<unsigned char>(v & 0xFF);
    b.at(at + 1) = static_cast<unsigned char>(v >> 8 & 0xFF);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
std::uint32_t AlignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;


constexpr u32 kLfanew = 0x80;
constexpr u32 kOptSize = 224;
constexpr u32 kTable = kLfanew + 24 + kOptSize;
constexpr u32 kResourceRva = 0x3000;  // where PeWithResources puts the tree

Bytes MakePe(const Bytes& resources, unsigned count, unsigned table_room) {
    const u32 sections = resources.empty() ? 2 : 3;
    const u32 raw0 = AlignUp(kTable + 40 * (table_room > sections ? table_room : sections), 0x200);
    const u32 rsrc_raw = AlignUp(static_cast<u32>(resources.size()), 0x200);
    // Sections start past the headers in memory too.
    const u32 va0 = AlignUp(raw0, 0x1000);
    Bytes b(raw0 + 0x400 + rsrc_raw, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kLfanew);
    std::memcpy(b.data() + kLfanew, "PE\0\0", 4);
    Put16(b, kLfanew + 4, 0x14C);
    Put16(b, kLfanew + 6, count != 0 ? count : sections);
    Put16(b, kLfanew + 20, kOptSize);
    Put16(b, kLfanew + 22, 0x2102);  // a DLL
    const u32 o = kLfanew + 24;
    Put16(b, o, 0x10B);
    Put32(b, o + 8, 0x200 + rsrc_raw);  // SizeOfInitializedData
    Put32(b, o + 16, va0);              // entry point
    Put32(b, o + 32, 0x1000);           // SectionAlignment
    Put32(b, o + 36, 0x200);            // FileAlignment
    Put32(b, o + 56, AlignUp(va0 + 0x2000 + static_cast<u32>(resources.size()), 0x1000));
    Put32(b, o + 60, raw0);
    Put16(b, o + 68, 2);
    Put32(b, o + 92, 16);  // data directories
    const char* names[] = {".text", ".data", ".rsrc"};
    for (u32 i = 0; i < sections; ++i) {
        const u32 h = kTable + 40 * i;
        const bool rsrc = i == 2;
        std::memcpy(b.data() + h, names[i], std::strlen(names[i]));
        Put32(b, h + 8, rsrc ? static_cast<u32>(resources.size()) : 0x10);
        Put32(b, h + 12, va0 + 0x1000 * i);
        Put32(b, h + 16, rsrc ? rsrc_raw : 0x200);
        Put32(b, h + 20, raw0 + 0x200 * i);
        Put32(b, h + 36, i == 0 ? 0x60000020 : 0x40000040);
        if (!rsrc) std::memset(b.data() + raw0 + 0x200 * i, i == 0 ? 0xC3 : 0x5A, 0x200);
    }
    // Further sections, as many as the table holds, take no file space.
    const u32 fillers = count < table_room ? count : table_room;
    for (u32 i = sections; i < fillers; ++i) {
        const u32 h = kTable + 40 * i;
        std::memcpy(b.data() + h, ".bss", 4);
        Put32(b, h + 8, 0x10);
        Put32(b, h + 12, va0 + 0x1000 * i);
        Put32(b, h + 36, 0xC0000080);
    }
    if (fillers > sections) Put32(b, o + 56, va0 + 0x1000 * fillers);
    if (!resources.empty()) {
        std::memcpy(b.data() + raw0 + 0x400, resources.data(), resources.size());
        Put32(b, o + 96 + 8 * 2, va0 + 0x2000);
        Put32(b, o + 96 + 8 * 2 + 4, static_cast<u32>(resources.size()));
    }
    return b;
}

}  // namespace

Bytes PeWithResources(const Bytes& resources) { return MakePe(resources, 0, 0); }

Bytes PeWithSectionCount(unsigned count) {
    // Room for the table only up to a loader's limit: a count past it must be
    // refused for itself, not because the table runs past the file.
    return MakePe({}, count, count < 99 ? count + 1 : 100);
}

Bytes OverlappingResourceTree(unsigned per_directory) {
    // Offsets are from the tree's start. The root holds one type whose
    // directory is the first slot of a "name sled"; slot k of it is the
    // entry (id k + 1, directory at lang + 8k). A directory that starts at a
    // slot takes its entry counts from the next slot's target, so the type
    // directory (counts from 0x80000000 | lang + 8: 0 names, 0x8000 + 5 ids)
    // lists 32,773 of those slots, each a different language directory in
    // the "language sled", whose slots are (id j + 1, data entry). There each
    // directory's counts are the data entry's offset: `per_directory` names.
    const u32 data_entry = per_directory;  // counts read as "names", any id is fine
    if (data_entry < 24 || data_entry > 48) {  // between the root and the sled
        throw std::invalid_argument("per_directory must be 24 to 48");
    }
    const u32 names = 0x40;
    const u32 lang = 0x50000 - 8;  // so that lang + 8 = 0x50000: 0x8005 ids
    const u32 type_count = 0x8005;
    const u32 lang_slots = type_count + 2 + per_directory + 1;
    Bytes t(lang + 8 * lang_slots, 0);
    Put16(t, 14, 1);                  // root: one id entry
    Put32(t, 16, 1);                  // type id 1
    Put32(t, 20, 0x80000000u | names);
    // The data entry: empty data, so reading it copies nothing.
    Put32(t, data_entry, kResourceRva);
    for (u32 k = 0; k < type_count + 2; ++k) {
        Put32(t, names + 8 * k, k + 1);
        Put32(t, names + 8 * k + 4, 0x80000000u | (lang + 8 * k));
    }
    for (u32 j = 0; j < lang_slots; ++j) {
        Put32(t, lang + 8 * j, j + 1);
        Put32(t, lang + 8 * j + 4, data_entry);
    }
    return t;
}

Bytes ElfNameAtTableEnd(const Bytes& elf) {
    if (elf.size() < 64 || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0) {
        throw std::invalid_argument("not an ELF file");
    }
    const bool is64 = elf[4] == 2, little = elf[5] == 1;
    const std::size_t w = is64 ? 8 : 4;
    auto get = [&](std::size_t at, std::size_t size) {
        u64 v = 0;
        for (std::size_t i = 0; i < size; ++i) v = v << 8 | elf.at(at + (little ? size - 1 - i : i));
        return v;
    };
    const u64 shoff = get(24 + 2 * w, w);
    const std::size_t t = 28 + 3 * w;
    const u64 shentsize = get(t + 6, 2), shnum = get(t + 8, 2), shstrndx = get(t + 10, 2);
    if (shnum < 2 || shstrndx >= shnum) throw std::invalid_argument("unsupported ELF file");
    const u64 names_size = get(shoff + shstrndx * shentsize + 8 + 3 * w, w);
    u64 victim = shnum - 1;
    if (victim == shstrndx) --victim;
    Bytes out = elf;
    const std::size_t at = static_cast<std::size_t>(shoff + victim * shentsize);
    for (std::size_t i = 0; i < 4; ++i) {
        out.at(at + (little ? i : 3 - i)) = static_cast<unsigned char>(names_size >> (8 * i));
    }
    return out;
}

std::vector<std::pair<std::string, Bytes>> AllCases(const Bytes& elf) {
    std::vector<std::pair<std::string, Bytes>> cases;
    cases.emplace_back("elf-name-at-table-end", ElfNameAtTableEnd(elf));
    cases.emplace_back("pe-no-resources", PeWithResources({}));
    cases.emplace_back("pe-65535-sections", PeWithSectionCount(65535));
    cases.emplace_back("pe-97-sections", PeWithSectionCount(97));
    cases.emplace_back("pe-95-sections", PeWithSectionCount(95));
    cases.emplace_back("pe-overlapping-directories",
                       PeWithResources(OverlappingResourceTree(32)));
    return cases;
}

}  // namespace kxcraft
