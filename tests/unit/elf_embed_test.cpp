// Writing a resource section into a built library: the result must read back
// through the library's own reader, still load, and never grow on re-embedding.
#include "elf_embed.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crafted_images.h"
#include "test_support.h"

#include "platform/elf_resource.h"
#include "platform/elf_sections.h"

#ifndef KX_TEST_SHARED_OBJECT
#error "KX_TEST_SHARED_OBJECT must name a shared object exporting kx_probe() == 42"
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using kxsign::EmbedElfSection;

const std::string kName = kx::platform::ElfResourceSectionName(u"KXDATA", 2012);

// Reads `name` from `image` with the library's reader, through a real file.
bool ReadBack(const Bytes& image, const std::string& name, Bytes& out) {
    kxtest::TempDir dir;
    const std::string path = (dir / "image");
    kxtest::WriteBytes(path, image);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = kx::platform::ReadElfSection(fd, name, out);
    close(fd);
    return ok;
}

Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    std::mt19937 rng(seed);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string RunOutput(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
        pclose(p);
    }
    return text;
}

// Little ELF reading for the checks, either class and byte order.
struct View {
    const Bytes& b;
    bool is64() const { return b[4] == 2; }
    bool little() const { return b[5] == 1; }
    int w() const { return is64() ? 8 : 4; }
    std::size_t u() const { return is64() ? 8 : 4; }  // w() as an offset
    std::uint64_t Get(std::size_t at, int size) const {
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(little() ? size - 1 - i : i));
        return v;
    }
    std::uint64_t phoff() const { return Get(24 + u(), w()); }
    std::uint64_t shoff() const { return Get(24 + 2 * u(), w()); }
    std::uint64_t phnum() const { return Get(32 + 3 * u(), 2); }
    std::uint64_t phentsize() const { return Get(30 + 3 * u(), 2); }
    std::uint64_t shentsize() const { return Get(34 + 3 * u(), 2); }
    std::uint64_t e_shnum() const { return Get(36 + 3 * u(), 2); }
    std::uint64_t e_shstrndx() const { return Get(38 + 3 * u(), 2); }
    std::size_t Sh(std::uint64_t i) const { return static_cast<std::size_t>(shoff() + i * shentsize()); }
    std::uint64_t shnum() const { return e_shnum() != 0 ? e_shnum() : Get(Sh(0) + 8 + 3 * u(), w()); }
    std::uint64_t sh_name(std::uint64_t i) const { return Get(Sh(i), 4); }
    std::uint64_t sh_type(std::uint64_t i) const { return Get(Sh(i) + 4, 4); }
    std::uint64_t sh_flags(std::uint64_t i) const { return Get(Sh(i) + 8, w()); }
    std::uint64_t sh_offset(std::uint64_t i) const { return Get(Sh(i) + 8 + 2 * u(), w()); }
    std::uint64_t sh_size(std::uint64_t i) const { return Get(Sh(i) + 8 + 3 * u(), w()); }
    std::uint64_t shstrndx() const {
        return e_shstrndx() != 0xFFFF ? e_shstrndx() : Get(Sh(0) + 8 + 4 * u(), 4);
    }
    std::string SectionName(std::uint64_t i) const {
        const std::uint64_t names = shstrndx(), at = sh_offset(names) + sh_name(i);
        std::string n;
        for (std::uint64_t k = at; k < sh_offset(names) + sh_size(names) && b.at(static_cast<std::size_t>(k)) != 0; ++k) {
            n += static_cast<char>(b[static_cast<std::size_t>(k)]);
        }
        return n;
    }
    struct Segment { std::uint64_t type, offset, filesz; };
    std::vector<Segment> Segments() const {
        std::vector<Segment> s;
        for (std::uint64_t i = 0; i < phnum(); ++i) {
            const std::size_t p = static_cast<std::size_t>(phoff() + i * phentsize());
            s.push_back({Get(p, 4), Get(p + u(), w()), Get(p + 4 * u(), w())});
        }
        return s;
    }
};

// The header fields an embed may change (e_shoff, e_shnum), zeroed for comparison.
Bytes MaskHeader(Bytes b) {
    const View v{b};
    const auto w = static_cast<std::ptrdiff_t>(v.w());
    std::fill_n(b.begin() + 24 + 2 * w, w, 0);
    std::fill_n(b.begin() + 36 + 3 * w, 2, 0);
    return b;
}

std::vector<unsigned char> Slice(const Bytes& b, std::uint64_t offset, std::uint64_t size) {
    if (offset > b.size() || size > b.size() - offset) return {};
    const auto from = b.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(from, from + static_cast<std::ptrdiff_t>(size));
}

// Every segment and every section other than `replaced` keeps its offset and
// bytes; a moved name table is a copy of the old one with names added.
void ExpectNothingElseMoved(const Bytes& in, const Bytes& out, const std::string& replaced = kName) {
    const Bytes a = MaskHeader(in), b = MaskHeader(out);
    const View vi{in}, vo{out};
    ASSERT_EQ(vi.phnum(), vo.phnum());
    const std::uint64_t ph_end = vi.phoff() + vi.phnum() * vi.phentsize();
    EXPECT_TRUE(Slice(a, 0, ph_end) == Slice(b, 0, ph_end)) << "ELF header or program headers changed";
    for (const auto& s : vi.Segments()) {
        if (s.type == 0) continue;
        EXPECT_TRUE(Slice(a, s.offset, s.filesz) == Slice(b, s.offset, s.filesz))
            << "segment at offset " << s.offset << " changed";
    }
    ASSERT_GE(vo.shnum(), vi.shnum());
    ASSERT_LE(vo.shnum(), vi.shnum() + 1);
    ASSERT_EQ(vi.shstrndx(), vo.shstrndx());
    for (std::uint64_t i = 1; i < vi.shnum(); ++i) {
        const std::string name = vi.SectionName(i);
        ASSERT_EQ(name, vo.SectionName(i)) << "section " << i << " renamed";
        if (name == replaced) continue;
        EXPECT_EQ(vi.sh_type(i), vo.sh_type(i)) << name;
        const Bytes before = Slice(in, vi.sh_offset(i), vi.sh_size(i));
        if (i == vi.shstrndx()) {
            EXPECT_GE(vo.sh_size(i), vi.sh_size(i));
            EXPECT_TRUE(before == Slice(out, vo.sh_offset(i), vi.sh_size(i))) << "name table lost names";
            continue;
        }
        EXPECT_EQ(vi.sh_size(i), vo.sh_size(i)) << name;
        EXPECT_EQ(vi.sh_offset(i), vo.sh_offset(i)) << name;
        if (vi.sh_type(i) != 8) {
            EXPECT_TRUE(before == Slice(out, vo.sh_offset(i), vo.sh_size(i))) << name << " bytes changed";
        }
    }
}

// The resource section is unique, PROGBITS with flags 0, and lies past the
// bytes of every other section and segment.
void ExpectResourceHeader(const Bytes& image) {
    const View v{image};
    std::uint64_t found = 0, others_end = 0;
    for (std::uint64_t i = 1; i < v.shnum(); ++i) {
        if (v.SectionName(i) == kName) {
            EXPECT_EQ(found, 0u) << "resource listed twice";
            found = i;
        } else if (v.sh_type(i) != 8 && i != v.shstrndx()) {
            others_end = std::max(others_end, v.sh_offset(i) + v.sh_size(i));
        }
    }
    for (const auto& s : v.Segments()) others_end = std::max(others_end, s.offset + s.filesz);
    ASSERT_NE(found, 0u);
    EXPECT_EQ(v.sh_type(found), 1u);
    EXPECT_EQ(v.sh_flags(found), 0u);
    EXPECT_EQ(v.Get(v.Sh(found) + 8 + v.u(), v.w()), 0u) << "sh_addr";
    EXPECT_GE(v.sh_offset(found), others_end);
    EXPECT_LE(v.sh_offset(found) + v.sh_size(found), v.shoff());
}

Bytes Library() {
    Bytes b = kxtest::ReadBytes(KX_TEST_SHARED_OBJECT);
    EXPECT_GT(b.size(), 64u) << "cannot read " << KX_TEST_SHARED_OBJECT;
    return b;
}

Bytes Embed(const Bytes& in, const Bytes& data, const std::string& name = kName) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(EmbedElfSection(in, name, data, out, error)) << error;
    return out;
}

// --- Re-embedding sequences into the real library ---

struct Sequence {
    const char* what;
    std::vector<std::size_t> sizes;  // one embed per entry, each with distinct bytes
};

class EmbedSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(EmbedSequence, ReadsBackLastDataAndStaysBounded) {
    const Bytes original = Library();
    ASSERT_FALSE(original.empty());

    Bytes image = original;
    std::vector<Bytes> written;
    for (std::size_t k = 0; k < GetParam().sizes.size(); ++k) {
        written.push_back(Pattern(GetParam().sizes[k], static_cast<unsigned>(k + 1)));
        image = Embed(image, written.back());
        ASSERT_FALSE(image.empty());
        Bytes got;
        ASSERT_TRUE(ReadBack(image, kName, got)) << "after embed " << k;
        EXPECT_EQ(got, written.back()) << "after embed " << k;
        ExpectNothingElseMoved(original, image);
        ExpectResourceHeader(image);
    }
    // Earlier data is gone, and the result is exactly what one embed gives.
    EXPECT_EQ(image, Embed(original, written.back()));
    for (std::size_t k = 0; k + 1 < written.size(); ++k) {
        if (written[k].size() >= 16 && written[k] != written.back()) {
            EXPECT_FALSE(Contains(image, written[k])) << "data of embed " << k << " left behind";
        }
    }
    // At most the data, the name, alignment and one section header more.
    EXPECT_LE(image.size(), original.size() + written.back().size() + kName.size() + 2 + 8 + 64);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbedSequence,
    ::testing::Values(Sequence{"once", {300}}, Sequence{"empty", {0}},
                      Sequence{"longer", {100, 5000}}, Sequence{"shorter", {5000, 100}},
                      Sequence{"then_empty", {4000, 0}}, Sequence{"from_empty", {0, 77}},
                      Sequence{"large", {1 << 20, 1 << 10}},
                      Sequence{"mixed", {10, 9000, 0, 1, 333, 333}}),
    [](const auto& c) { return std::string(c.param.what); });

TEST(EmbedElfSection, SameDataFiveTimesEqualsOnce) {
    const Bytes original = Library();
    const Bytes data = Pattern(1234, 99);
    const Bytes once = Embed(original, data);
    Bytes image = original;
    for (int k = 0; k < 5; ++k) image = Embed(image, data);
    EXPECT_EQ(image, once);
}

TEST(EmbedElfSection, OtherSectionsAreKept) {
    Bytes image = Embed(Library(), Pattern(64, 1));
    image = Embed(image, Pattern(32, 2), ".kxres.OTHER.1");
    image = Embed(image, Pattern(48, 3));
    Bytes got;
    ASSERT_TRUE(ReadBack(image, kName, got));
    EXPECT_EQ(got, Pattern(48, 3));
    ASSERT_TRUE(ReadBack(image, ".kxres.OTHER.1", got));
    EXPECT_EQ(got, Pattern(32, 2));
}

// --- The result still loads ---

using ProbeFn = int (*)();

TEST(EmbedElfSection, OutputStillLoadsAndRuns) {
    kxtest::TempDir dir;
    const Bytes data = Pattern(777, 5);
    const Bytes twice = Embed(Embed(Library(), Pattern(5000, 4)), data);
    const std::string path = (dir / "libembedded.so");
    kxtest::WriteBytes(path, twice);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto probe = reinterpret_cast<ProbeFn>(dlsym(handle, "kx_probe"));
    ASSERT_NE(probe, nullptr) << dlerror();
    EXPECT_EQ(probe(), 42);
    // The library reads its own file: the section is there while it is loaded.
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes got;
    EXPECT_TRUE(kx::platform::ReadElfSection(fd, kName, got));
    EXPECT_EQ(got, data);
    close(fd);
    dlclose(handle);
}

// --- Cross-checks with binutils ---

TEST(EmbedElfSection, ReadelfListsTheSectionWithoutComplaint) {
    if (!HaveTool("readelf")) GTEST_SKIP() << "readelf not installed";
    kxtest::TempDir dir;
    const std::string path = (dir / "lib.so");
    kxtest::WriteBytes(path, Embed(Embed(Library(), Pattern(10, 1)), Pattern(300, 2)));
    const std::string listing = RunOutput("readelf -S -W '" + path + "' 2>&1");
    const auto line_at = listing.find(kName);
    ASSERT_NE(line_at, std::string::npos) << listing;
    EXPECT_EQ(listing.find(kName, line_at + 1), std::string::npos) << "listed twice:\n" << listing;
    const std::string line = listing.substr(line_at, listing.find('\n', line_at) - line_at);
    EXPECT_NE(line.find("PROGBITS"), std::string::npos) << line;
    EXPECT_NE(line.find(" 00012c "), std::string::npos) << "size 300 expected: " << line;
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Error"), std::string::npos) << listing;
}

TEST(EmbedElfSection, ObjcopyDumpsTheSameBytes) {
    if (!HaveTool("objcopy")) GTEST_SKIP() << "objcopy not installed";
    kxtest::TempDir dir;
    const Bytes data = Pattern(4321, 8);
    kxtest::WriteBytes((dir / "lib.so"), Embed(Library(), data));
    const std::string cmd = "objcopy --dump-section '" + kName + "=" + (dir / "dump") + "' '" +
                            (dir / "lib.so") + "' '" + (dir / "copy.so") + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(kxtest::ReadBytes((dir / "dump")), data);
}

TEST(EmbedElfSection, ReplacesASectionAnotherToolAdded) {
    if (!HaveTool("objcopy")) GTEST_SKIP() << "objcopy not installed";
    kxtest::TempDir dir;
    kxtest::WriteBytes((dir / "old"), Pattern(2000, 11));
    kxtest::WriteBytes((dir / "lib.so"), Library());
    const std::string cmd = "objcopy --add-section '" + kName + "=" + (dir / "old") + "' '" +
                            (dir / "lib.so") + "' '" + (dir / "added.so") + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const Bytes added = kxtest::ReadBytes((dir / "added.so"));
    const Bytes data = Pattern(100, 12);
    const Bytes out = Embed(added, data);
    Bytes got;
    ASSERT_TRUE(ReadBack(out, kName, got));
    EXPECT_EQ(got, data);
    // That tool put the section amid others that may not move, so its old
    // bytes stay as a gap; what we append is still reclaimed on the next embed.
    EXPECT_LE(out.size(), added.size() + data.size() + 8 + 64);
    EXPECT_EQ(Embed(Embed(added, Pattern(3000, 13)), data), out);
    ExpectNothingElseMoved(added, out);
    kxtest::WriteBytes((dir / "out.so"), out);
    void* handle = dlopen((dir / "out.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);
}

// --- Refusals on the real library ---

struct Refusal {
    const char* what;
    std::string name;
    const char* reason;  // part of the expected message
};

class RefusedName : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedName, IsRejectedWithReason) {
    const Bytes library = Library();
    const View v{library};
    bool present = GetParam().name.empty() || GetParam().name.find('\0') != std::string::npos;
    for (std::uint64_t i = 1; i < v.shnum(); ++i) present = present || v.SectionName(i) == GetParam().name;
    if (!present) GTEST_SKIP() << "the test library has no " << GetParam().name;
    Bytes out;
    std::string error;
    EXPECT_FALSE(EmbedElfSection(library, GetParam().name, Pattern(8, 1), out, error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedName,
    ::testing::Values(Refusal{"text", ".text", "loaded into memory"},
                      Refusal{"dynsym", ".dynsym", "loaded into memory"},
                      Refusal{"names", ".shstrtab", "section names"},
                      Refusal{"strtab_linked_from_symtab", ".strtab", "used by section"},
                      Refusal{"empty_name", "", "name"},
                      Refusal{"name_with_nul", std::string("a\0b", 3), "name"}),
    [](const auto& c) { return std::string(c.param.what); });

// --- Synthetic images: other classes, byte orders, extended numbering ---

struct Shape {
    const char* what;
    bool is64;
    bool little;
    bool extended = false;         // e_shnum == 0, e_shstrndx == SHN_XINDEX
    std::size_t fillers = 0;       // extra empty sections
    std::size_t resources = 0;     // sections already named like the resource
    bool trailing_segment = false;  // a segment over bytes past every section
};

struct Writer {
    Bytes b;
    bool little;
    void Put(std::size_t at, int size, std::uint64_t v) {
        if (b.size() < at + static_cast<std::size_t>(size)) b.resize(at + static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            b[at + static_cast<std::size_t>(little ? i : size - 1 - i)] = static_cast<unsigned char>(v);
            v >>= 8;
        }
    }
};

// A minimal image: a PT_LOAD over a "code" section, then any resources, the
// name table, the bytes of a trailing PT_NOTE, fillers of size 0.
Bytes BuildElf(const Shape& s) {
    const int w = s.is64 ? 8 : 4;
    const std::size_t uw = s.is64 ? 8 : 4;
    const std::size_t ehsize = s.is64 ? 64 : 52, phentsize = s.is64 ? 56 : 32,
                      shentsize = s.is64 ? 64 : 40;
    std::string names = std::string("\0.text\0.shstrtab\0.filler\0", 25);
    if (s.resources > 0) names += kName + '\0';
    const std::size_t code = 0x100, code_size = 64, res = code + code_size, res_size = 8;
    const std::size_t strtab = res + s.resources * res_size;
    const std::size_t tail = strtab + names.size(), tail_size = s.trailing_segment ? 32 : 0;
    const std::size_t shoff = (tail + tail_size + 7) / 8 * 8;
    const std::size_t count = 3 + s.fillers + s.resources;
    const std::size_t phnum = s.trailing_segment ? 2 : 1;
    Writer o{Bytes(shoff + count * shentsize), s.little};
    const unsigned char ident[] = {0x7f, 'E', 'L', 'F', static_cast<unsigned char>(s.is64 ? 2 : 1),
                                   static_cast<unsigned char>(s.little ? 1 : 2), 1};
    std::copy(std::begin(ident), std::end(ident), o.b.begin());
    o.Put(16, 2, 3);  // ET_DYN
    o.Put(18, 2, s.is64 ? 62 : 3);
    o.Put(20, 4, 1);
    o.Put(24 + uw, w, ehsize);  // e_phoff
    o.Put(24 + 2 * uw, w, shoff);
    const std::size_t t = 28 + 3 * uw;
    o.Put(t, 2, ehsize);
    o.Put(t + 2, 2, phentsize);
    o.Put(t + 4, 2, phnum);
    o.Put(t + 6, 2, shentsize);
    o.Put(t + 8, 2, s.extended ? 0 : count);
    o.Put(t + 10, 2, s.extended ? 0xFFFF : 2);
    auto segment = [&](std::size_t ph, std::uint64_t type, std::uint64_t offset, std::uint64_t size) {
        o.Put(ph, 4, type);
        o.Put(ph + uw, w, offset);
        o.Put(ph + 2 * uw, w, offset);      // p_vaddr
        o.Put(ph + 4 * uw, w, size);        // p_filesz
        o.Put(ph + 5 * uw, w, size);        // p_memsz
        o.Put(s.is64 ? ph + 4 : ph + 24, 4, 5);  // p_flags
    };
    segment(ehsize, 1, 0, code + code_size);
    if (s.trailing_segment) segment(ehsize + phentsize, 4, tail, tail_size);
    for (std::size_t i = 0; i < code_size; ++i) o.b[code + i] = static_cast<unsigned char>(0xC0 + i);
    for (std::size_t i = 0; i < tail_size; ++i) o.b[tail + i] = static_cast<unsigned char>(0x80 + i);
    for (std::size_t i = 0; i < s.resources * res_size; ++i) o.b[res + i] = 0xEE;
    std::copy(names.begin(), names.end(), o.b.begin() + static_cast<std::ptrdiff_t>(strtab));
    auto section = [&](std::size_t i, std::uint64_t name, std::uint64_t type, std::uint64_t flags,
                       std::uint64_t addr, std::uint64_t offset, std::uint64_t size) {
        const std::size_t p = shoff + i * shentsize;
        o.Put(p, 4, name);
        o.Put(p + 4, 4, type);
        o.Put(p + 8, w, flags);
        o.Put(p + 8 + uw, w, addr);
        o.Put(p + 8 + 2 * uw, w, offset);
        o.Put(p + 8 + 3 * uw, w, size);
        o.Put(p + 16 + 4 * uw, w, 1);
    };
    section(0, 0, 0, 0, 0, 0, s.extended ? count : 0);
    if (s.extended) o.Put(shoff + 8 + 4 * uw, 4, 2);  // sh_link: names
    section(1, 1, 1, 6, code, code, code_size);
    section(2, 7, 3, 0, 0, strtab, names.size());
    for (std::size_t i = 0; i < s.fillers; ++i) section(3 + i, 17, 1, 0, 0, res, 0);
    // SHT_NOTE with SHF_MERGE: both must give way to PROGBITS, flags 0.
    for (std::size_t i = 0; i < s.resources; ++i) {
        section(3 + s.fillers + i, 25, 7, 0x10, 0, res + i * res_size, res_size);
    }
    return o.b;
}

class SyntheticShape : public ::testing::TestWithParam<Shape> {};

TEST_P(SyntheticShape, EmbedsReadsBackAndKeepsLayout) {
    const Bytes original = BuildElf(GetParam());
    Bytes got;
    ASSERT_TRUE(ReadBack(original, ".text", got)) << "builder produced an unreadable image";
    Bytes image = original;
    for (const std::size_t size : {200u, 10u, 0u, 50u}) {
        const Bytes data = Pattern(size, static_cast<unsigned>(size));
        image = Embed(image, data);
        ASSERT_FALSE(image.empty());
        ASSERT_TRUE(ReadBack(image, kName, got)) << "size " << size;
        EXPECT_EQ(got, data);
        ExpectNothingElseMoved(original, image);
        ASSERT_TRUE(ReadBack(image, ".text", got));
        EXPECT_EQ(got.size(), 64u);
    }
    EXPECT_EQ(image, Embed(original, Pattern(50, 50)));

    ExpectResourceHeader(image);
    const View v{image};
    const std::uint64_t sections = 3 + GetParam().fillers + std::max<std::size_t>(GetParam().resources, 1);
    EXPECT_EQ(v.shnum(), sections);
    EXPECT_EQ(v.shstrndx(), 2u);
    // Counts that no longer fit 16 bits move to section 0.
    EXPECT_EQ(v.e_shnum(), GetParam().extended || sections >= 0xFF00 ? 0u : sections);
    EXPECT_EQ(v.shoff() % static_cast<std::uint64_t>(v.w()), 0u);

    if (HaveTool("readelf") && sections < 100) {
        kxtest::TempDir dir;
        kxtest::WriteBytes((dir / "img"), image);
        const std::string listing = RunOutput("readelf -S -W '" + (dir / "img") + "' 2>&1");
        EXPECT_NE(listing.find(kName), std::string::npos) << listing;
        EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyntheticShape,
    ::testing::Values(Shape{"elf64_le", true, true}, Shape{"elf32_le", false, true},
                      Shape{"elf64_be", true, false}, Shape{"elf32_be", false, false},
                      Shape{"elf64_le_extended", true, true, true, 2},
                      Shape{"elf32_le_extended", false, true, true, 2},
                      Shape{"elf64_le_replaces_note", true, true, false, 1, 1},
                      Shape{"elf32_be_replaces_note", false, false, false, 0, 1},
                      Shape{"elf64_le_segment_after_sections", true, true, false, 0, 0, true},
                      Shape{"elf32_le_segment_after_sections", false, true, false, 0, 1, true},
                      // 0xFEFF sections now: the added one needs extended numbering.
                      Shape{"elf64_le_count_overflows", true, true, false, 0xFEFF - 3},
                      Shape{"elf32_be_count_overflows", false, false, false, 0xFEFF - 3}),
    [](const auto& c) { return std::string(c.param.what); });

// --- Malformed images ---

struct Junk {
    const char* what;
    const char* reason;  // part of the expected message
    Bytes (*make)();
};

template <typename F>
Bytes Patched(F patch) {
    Bytes b = BuildElf({"", true, true});
    Writer o{b, true};
    patch(o);
    return o.b;
}

const Junk kJunk[] = {
    {"empty", "not an ELF", [] { return Bytes(); }},
    {"magic_only", "not an ELF", [] { return Bytes{0x7f, 'E', 'L', 'F'}; }},
    {"not_elf", "not an ELF", [] { return Bytes(4096, 'x'); }},
    {"random", "not an ELF", [] { return Pattern(4096, 3); }},
    {"random_after_magic", "section header table", [] {
         Bytes b = Pattern(4096, 4);
         const unsigned char m[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
         std::copy(std::begin(m), std::end(m), b.begin());
         return b;
     }},
    {"truncated_header", "truncated ELF header", [] { Bytes b = Library(); b.resize(40); return b; }},
    {"truncated_header_elf32", "truncated ELF header", [] { Bytes b = BuildElf({"", false, true}); b.resize(50); return b; }},
    {"truncated_section_table", "section header table", [] { Bytes b = Library(); b.resize(b.size() - 10); return b; }},
    {"bad_class", "class", [] { return Patched([](Writer& o) { o.b[4] = 3; }); }},
    {"bad_byte_order", "byte order", [] { return Patched([](Writer& o) { o.b[5] = 0; }); }},
    {"shoff_past_end", "section header table", [] { return Patched([](Writer& o) { o.Put(40, 8, o.b.size() + 100); }); }},
    {"shoff_huge", "section header table", [] { return Patched([](Writer& o) { o.Put(40, 8, ~std::uint64_t{0} - 8); }); }},
    {"no_section_table", "no section header table", [] { return Patched([](Writer& o) { o.Put(40, 8, 0); }); }},
    {"shnum_huge", "section header table", [] { return Patched([](Writer& o) { o.Put(60, 2, 0xFEFF); }); }},
    {"extended_shnum_huge", "section header table", [] {
         return Patched([](Writer& o) { o.Put(60, 2, 0); o.Put(o.b.size() - 3 * 64 + 32, 8, ~std::uint64_t{0} / 64 + 2); });
     }},
    {"shentsize_zero", "entry size", [] { return Patched([](Writer& o) { o.Put(58, 2, 0); }); }},
    {"shentsize_small", "entry size", [] { return Patched([](Writer& o) { o.Put(58, 2, 40); }); }},
    {"shstrndx_out_of_range", "name table index", [] { return Patched([](Writer& o) { o.Put(62, 2, 3); }); }},
    {"shstrndx_reserved", "name table index", [] { return Patched([](Writer& o) { o.Put(62, 2, 0xFF01); }); }},
    {"no_name_table", "no section name table", [] { return Patched([](Writer& o) { o.Put(62, 2, 0); }); }},
    {"names_past_end", "name table lies outside", [] {
         return Patched([](Writer& o) { o.Put(o.b.size() - 64 + 24, 8, o.b.size()); });
     }},
    {"names_size_huge", "name table lies outside", [] {
         return Patched([](Writer& o) { o.Put(o.b.size() - 64 + 32, 8, ~std::uint64_t{0}); });
     }},
    {"names_nobits", "name table lies outside", [] { return Patched([](Writer& o) { o.Put(o.b.size() - 64 + 4, 4, 8); }); }},
    {"section_past_end", "section 1 lies outside", [] {
         return Patched([](Writer& o) { o.Put(o.b.size() - 128 + 32, 8, 1u << 20); });
     }},
    {"phnum_huge", "program header table", [] { return Patched([](Writer& o) { o.Put(56, 2, 0xFFFE); }); }},
    {"phoff_past_end", "program header table", [] { return Patched([](Writer& o) { o.Put(32, 8, ~std::uint64_t{0} - 3); }); }},
    {"segment_past_end", "segment 0 lies outside", [] { return Patched([](Writer& o) { o.Put(64 + 32, 8, 1u << 30); }); }},
    {"duplicate_resource", "more than once", [] { return BuildElf({"", true, true, false, 0, 2}); }},
    {"phentsize_small", "program header table", [] { return Patched([](Writer& o) { o.Put(54, 2, 8); }); }},
    // Read as "" before the name table grows, as the new name after it.
    {"name_at_table_end", "past the end of the section name table",
     [] { return kxcraft::ElfNameAtTableEnd(Library()); }},
    {"name_at_table_end_elf32_big_endian", "past the end of the section name table",
     [] { return kxcraft::ElfNameAtTableEnd(BuildElf({"", false, false})); }},
    {"name_far_past_table", "past the end of the section name table",
     [] { return Patched([](Writer& o) { o.Put(o.b.size() - 128, 4, 0x7FFFFFF0); }); }},
};

class JunkInput : public ::testing::TestWithParam<Junk> {};

TEST_P(JunkInput, IsRejected) {
    const Bytes in = GetParam().make();
    Bytes out{1, 2, 3};
    std::string error;
    EXPECT_FALSE(EmbedElfSection(in, kName, Pattern(16, 1), out, error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, JunkInput, ::testing::ValuesIn(kJunk),
                         [](const auto& c) { return std::string(c.param.what); });

// Corrupting header and section table bytes never crashes; whatever is
// accepted must read back.
TEST(EmbedElfSection, SurvivesCorruptedImages) {
    const Bytes original = Embed(Library(), Pattern(40, 1));
    const View v{original};
    const std::size_t table = static_cast<std::size_t>(v.shoff());
    std::mt19937 rng(2012);
    const Bytes data = Pattern(24, 2);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes in = original;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            const std::size_t at = rng() % 2 == 0 ? rng() % 64 : table + rng() % (in.size() - table);
            in[at] = static_cast<unsigned char>(rng());
        }
        if (rng() % 8 == 0) in.resize(rng() % in.size());
        Bytes out;
        std::string error;
        if (!EmbedElfSection(in, kName, data, out, error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ++accepted;
        Bytes got;
        EXPECT_TRUE(ReadBack(out, kName, got)) << "round " << round;
        EXPECT_EQ(got, data) << "round " << round;
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
