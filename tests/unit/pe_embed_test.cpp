// Putting a resource into a built Windows DLL: the DLL must still load and find
// exactly the new data, keep its other resources, pass the toolchain's own
// reader, and never grow on re-embedding; malformed images are refused.
#include "pe_embed.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "crafted_images.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using u32 = std::uint32_t;
using kxcraft::AlignUp;
using kxcraft::Put16;
using kxcraft::Put32;
using kxsign::EmbedPeResource;
using kxsign::LooksLikePe;

#ifdef KX_TEST_PE_DLL
const std::string kDll = KX_TEST_PE_DLL;
#else
// With no DLL path from the build this stays empty, and PeDll::SetUp turns that into a skip, so
// the synthetic tests still run.
const std::string kDll;
#endif
#ifdef KX_TEST_PE_PROBE
const std::string kProbe = KX_TEST_PE_PROBE;
#else
const std::string kProbe;
#endif

// These three constants name one resource and have to change together: kPath is the key that Walk
// builds for kType and kId in language 0. With() also spells out the "KXDATA/#2012/" prefix.
const char16_t kType[] = u"KXDATA";
constexpr unsigned kId = 2012;
const std::string kPath = "KXDATA/#2012/#0";  // type, id, LANG_NEUTRAL

// Bounds-checked field access: a test reading past the end throws and fails.
u32 R16(const Bytes& b, std::size_t at) { return u32{b.at(at)} | u32{b.at(at + 1)} << 8; }
// Both readers take little-endian fields byte by byte, so unaligned offsets work on any host.
u32 R32(const Bytes& b, std::size_t at) { return R16(b, at) | R16(b, at + 2) << 16; }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The seed is fixed, so each run uses the same bytes and a failure can be repeated.
Bytes Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng() & 0xFF);
    return b;
}

// Two lower-case digits a byte, so {0x0A, 0xFF} becomes "0aff". The Wine test compares this with
// the text its probe prints, and an empty table becomes an empty string.
std::string Hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// An independent reading of the headers the embedder must keep consistent.
struct Sec {
    // The address va is relative to the image base, while raw_ptr is an offset in the file;
    // RvaToOffset converts from one to the other.
    std::string name;
    u32 vsize, va, raw_size, raw_ptr, flags;
};
// The four positions are file offsets: the PE signature, the optional header, its first data
// directory and the section table. Opt takes offsets relative to the optional header, and the ones
// the tests pass (8, 32, 36, 56, 60, 64) are the same in PE32 and PE32+.
struct Pe {
    std::size_t pe = 0, opt = 0, dirs = 0, table = 0;
    bool plus = false;
    std::vector<Sec> sections;
    u32 Opt(const Bytes& b, std::size_t field) const { return R32(b, opt + field); }
};

// Does no validation of its own: it follows the offsets it finds, and a header field past the end
// throws from at(). Use it on images that are known to be well formed or that the embedder has
// just written.
Pe ParsePe(const Bytes& b) {
    Pe p;
    p.pe = R32(b, 0x3C);
    // The signature takes 4 bytes and the COFF header 20, hence 24.
    p.opt = p.pe + 24;
    p.plus = R16(b, p.opt) == 0x20B;
    // PE32+ has wider address and size fields before the directories, which moves them from 96 to
    // 112.
    p.dirs = p.opt + (p.plus ? 112 : 96);
    // The section table is found through the stored optional header size, not through the size
    // usual for the format, as a loader does it.
    p.table = p.opt + R16(b, p.pe + 20);
    for (u32 i = 0; i < R16(b, p.pe + 6); ++i) {
        const std::size_t h = p.table + 40 * i;
        std::string name(8, '\0');
        for (std::size_t j = 0; j < 8; ++j) name[j] = static_cast<char>(b.at(h + j));
        // Names are padded with zeros to 8 bytes, but a full-length one such as ".oldrsrc" has no
        // terminator, so the length has to be capped at 8.
        name.resize(strnlen(name.c_str(), 8));
        p.sections.push_back({name, R32(b, h + 8), R32(b, h + 12), R32(b, h + 16), R32(b, h + 20),
                              R32(b, h + 36)});
    }
    return p;
}

// Maps an address range to its place in the file and throws unless the whole range lies in one
// section's file data.
std::size_t RvaToOffset(const Pe& pe, u32 rva, u32 size) {
    for (const Sec& s : pe.sections) {
        // Only the smaller of the virtual and the file size counts as mapped file data, and a
        // virtual size of 0 means the file size. MakePe's .data has 0x10 virtual and 0x200 file
        // bytes, so just 0x10 of them can be reached.
        const u32 mapped = s.vsize != 0 && s.vsize < s.raw_size ? s.vsize : s.raw_size;
        // The order of the tests keeps the unsigned subtractions from wrapping. For va 0x2000 and
        // 0x10 mapped bytes, address 0x2008 leaves 8, so a 16-byte request fails. An empty range
        // right at the end is accepted, which an empty table may need.
        if (rva >= s.va && rva - s.va <= mapped && size <= mapped - (rva - s.va)) {
            return s.raw_ptr + (rva - s.va);
        }
    }
    throw std::runtime_error("RVA " + std::to_string(rva) + " is in no section's file data");
}

// The PE image checksum: 16-bit little-endian words added with the carry folded back in, then the
// file length added. The argument is the offset of the checksum field itself, which must be even
// to be skipped.
u32 Checksum(const Bytes& b, std::size_t field) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        // The field is 4 bytes, so two words are left out; otherwise the result would depend on
        // the value already stored there.
        if (i == field || i == field + 2) continue;
        // In a file of odd length the last byte counts as a word whose high half is zero.
        sum += b[i] | (i + 1 < b.size() ? u32{b[i + 1]} << 8 : 0);
        // Folding after each word keeps the sum within 16 bits: 0xFFFF + 0xFFFF = 0x1FFFE folds to
        // 0xFFFE + 1 = 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<u32>(sum + b.size());
}

// The resource tree as the loader sees it, with where each entry sits, so that
// cases can corrupt it. Paths are "TYPE/NAME/LANG", ids written "#n".
struct Leaf {
    Bytes data;
    u32 codepage = 0;
    // The code page takes part in the comparison, so a kept resource whose bytes survive but whose
    // code page changes still fails the tests that compare whole maps.
    bool operator==(const Leaf& o) const { return data == o.data && codepage == o.codepage; }
};
struct Entry {
    std::size_t at;      // file offset of the 8-byte entry
    std::size_t target;  // file offset of its subdirectory or data entry
};
// The entries map holds the nodes of all three levels, keyed by path, while leaves holds just the
// data at the third. An image without resources leaves root at 0 and both maps empty.
struct Tree {
    std::size_t root = 0;
    std::map<std::string, Entry> entries;
    std::map<std::string, Leaf> leaves;
};

// Reads one directory and recurses into its children. Depth 0 holds types, 1 names and 2
// languages; dir is a file offset, and prefix is the path so far. Anything the loader's search
// could not handle is thrown as an error, which fails the calling test.
void Walk(const Bytes& b, const Pe& pe, Tree& t, std::size_t dir, const std::string& prefix, int depth) {
    // A directory is a 16-byte header, whose last two words count the named and the id entries,
    // followed by 8-byte entries.
    const u32 named = R16(b, dir + 12);
    const u32 count = named + R16(b, dir + 14);
    std::u16string last_name;
    u32 last_id = 0;
    for (u32 i = 0; i < count; ++i) {
        const std::size_t at = dir + 16 + 8 * i;
        const u32 name = R32(b, at);
        const u32 target = R32(b, at + 4);
        std::string segment;
        // The loader binary-searches: names first, ascending, then ids ascending.
        if ((name & 0x80000000u) != 0) {
            if (i >= named) throw std::runtime_error(prefix + ": a name among the ids");
            // Name offsets, like directory offsets, count from the root of the tree and not from
            // the directory that holds the entry.
            const std::size_t s = t.root + (name & 0x7FFFFFFFu);
            std::u16string units;
            // The string starts with its length in UTF-16 units and has no terminator.
            for (u32 j = 0; j < R16(b, s); ++j) units += static_cast<char16_t>(R16(b, s + 2 + 2 * j));
            // The comparison is strict, so two equal names are refused as well as a wrong order.
            if (i > 0 && !(last_name < units)) throw std::runtime_error(prefix + ": names out of order");
            last_name = units;
            for (char16_t c : units) {
                if (c >= 0x20 && c < 0x7F) {
                    segment += static_cast<char>(c);
                } else {
                    segment += "\\u" + std::to_string(c);
                }
            }
        } else {
            if (i < named) throw std::runtime_error(prefix + ": an id among the names");
            // The first id has nothing before it to compare with. Without the i > named test,
            // language id 0 would be refused, as last_id also starts at 0.
            if (i > named && name <= last_id) throw std::runtime_error(prefix + ": ids out of order");
            last_id = name;
            segment = "#" + std::to_string(name);
        }
        const std::string path = prefix.empty() ? segment : prefix + "/" + segment;
        const bool is_dir = (target & 0x80000000u) != 0;
        // The high bit of the target marks a subdirectory. It must be set at depths 0 and 1 and
        // clear at depth 2, which also bounds the recursion when a corrupt tree points back at
        // itself.
        if (is_dir != (depth < 2)) throw std::runtime_error(path + ": not a three-level tree");
        const std::size_t where = t.root + (target & 0x7FFFFFFFu);
        t.entries[path] = {at, where};
        if (is_dir) {
            Walk(b, pe, t, where, path, depth + 1);
        } else {
            const u32 size = R32(b, where + 4);
            // VERSIONINFO and other structured resources are read in place as DWORDs.
            if (R32(b, where) % 4 != 0) throw std::runtime_error(path + ": data not 4-byte aligned");
            // Unlike the other offsets in the tree, the data entry holds an address relative to
            // the image base, so it has to go through the section table.
            const std::size_t from = RvaToOffset(pe, R32(b, where), size);
            Leaf leaf;
            leaf.data.assign(b.begin() + static_cast<std::ptrdiff_t>(from),
                             b.begin() + static_cast<std::ptrdiff_t>(from + size));
            leaf.codepage = R32(b, where + 8);
            t.leaves[path] = leaf;
        }
    }
}

// Follows the data directory, not the section names, so it sees just the live tree. That matters
// after embedding, when an older tree may still lie in a section of its own.
Tree ReadTree(const Bytes& b) {
    const Pe pe = ParsePe(b);
    Tree t;
    // The resource directory is the third one, at index 2, and each takes 8 bytes, hence 16. An
    // address of 0 means the image has no resources.
    const u32 rva = R32(b, pe.dirs + 16);
    if (rva == 0) return t;
    t.root = RvaToOffset(pe, rva, 16);
    Walk(b, pe, t, t.root, "", 0);
    return t;
}

// What an image's resources should be after embedding `data`.
std::map<std::string, Leaf> With(std::map<std::string, Leaf> leaves, const Bytes& data) {
    // Drops the resource in whatever language it is stored, since embedding replaces them all with
    // one neutral copy. The call to rfind with position 0 is a prefix test, and erase returns the
    // next valid iterator.
    for (auto it = leaves.begin(); it != leaves.end();) {
        it = it->first.rfind("KXDATA/#2012/", 0) == 0 ? leaves.erase(it) : std::next(it);
    }
    leaves[kPath] = Leaf{data, 0};
    return leaves;
}

// Returns an empty image after recording a failure that does not stop the test, as a function that
// returns a value cannot use ASSERT. Callers therefore check for an empty result before they index
// into it.
Bytes Embed(const Bytes& in, const Bytes& data, const char16_t* type = kType, unsigned id = kId) {
    Bytes out;
    std::string error;
    if (!EmbedPeResource(in, type, id, data, out, error)) {
        ADD_FAILURE() << "embedding failed: " << error;
        return {};
    }
    EXPECT_TRUE(error.empty());
    return out;
}

// A small well-formed image with two sections and no resources.
struct Shape {
    // Tests fill this struct by position, as in MakePe({false, 0xA0, 0x400, 0x200}), so the order
    // of the fields must stay as it is.
    bool plus = false;
    u32 lfanew = 0x80;
    u32 raw_start = 0;  // default: the section table's end, file-aligned
    u32 headers = 0;    // default: raw_start
    bool checksum = false;
};

// The data directories are left zero, so the image has neither resources nor a signature. Each
// section has 0x200 bytes in the file and takes one 0x1000 step in memory.
Bytes MakePe(const Shape& s) {
    const u32 opt_size = s.plus ? 240 : 224;
    const u32 table = s.lfanew + 24 + opt_size;
    // With the defaults the table starts at 128 + 24 + 224 = 376 and its two headers end at 456.
    // Aligned, the data starts at 512, which leaves 56 bytes: enough for one more 40-byte header
    // but not for two.
    const u32 raw0 = s.raw_start != 0 ? s.raw_start : AlignUp(table + 2 * 40, 0x200);
    Bytes b(raw0 + 0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, s.lfanew);
    std::memcpy(b.data() + s.lfanew, "PE\0\0", 4);
    Put16(b, s.lfanew + 4, s.plus ? 0x8664 : 0x14C);
    Put16(b, s.lfanew + 6, 2);
    Put16(b, s.lfanew + 20, opt_size);
    Put16(b, s.lfanew + 22, s.plus ? 0x2022 : 0x2102);
    const u32 o = s.lfanew + 24;
    Put16(b, o, s.plus ? 0x20B : 0x10B);
    Put32(b, o + 8, 0x200);     // SizeOfInitializedData
    Put32(b, o + 16, 0x1000);   // entry point
    Put32(b, o + 32, 0x1000);   // SectionAlignment
    Put32(b, o + 36, 0x200);    // FileAlignment
    Put32(b, o + 56, 0x3000);   // SizeOfImage
    Put32(b, o + 60, s.headers != 0 ? s.headers : raw0);
    Put16(b, o + 68, 2);
    // The number of data directories comes right before them, so its offset differs between the
    // formats in the same way as theirs.
    Put32(b, o + (s.plus ? 108 : 92), 16);
    const char* names[] = {".text", ".data"};
    for (u32 i = 0; i < 2; ++i) {
        const u32 h = table + 40 * i;
        std::memcpy(b.data() + h, names[i], std::strlen(names[i]));
        Put32(b, h + 8, 0x10);
        Put32(b, h + 12, 0x1000 * (i + 1));
        Put32(b, h + 16, 0x200);
        Put32(b, h + 20, raw0 + 0x200 * i);
        Put32(b, h + 36, i == 0 ? 0x60000020 : 0xC0000040);
        // Each section gets its own filler byte, so data that was moved or overwritten shows up in
        // a byte comparison.
        std::memset(b.data() + raw0 + 0x200 * i, i == 0 ? 0xC3 : 0x5A, 0x200);
    }
    // This must come last, because the sum covers every byte written above.
    if (s.checksum) Put32(b, o + 64, Checksum(b, o + 64));
    return b;
}

// The synthetic image with two resource types, as the base for corruption.
Bytes TwoTypes() {
    const Bytes one = Embed(MakePe({}), Text("table"));
    // The second call has to carry the first resource over, so the root directory ends up with two
    // names, KXDATA before OTHER, each with directories of its own.
    return Embed(one, Text("other"), u"OTHER", 1);
}

// --- Arguments and images that must be refused ---

TEST(PeEmbed, RecognisesPeFiles) {
    const Bytes pe = MakePe({});
    EXPECT_TRUE(LooksLikePe(pe));
    Bytes no_signature = pe;
    // The signature sits at 0x80, the default lfanew of Shape.
    no_signature[0x80] = 'X';
    Bytes elf = {0x7F, 'E', 'L', 'F'};
    // Padded so that the length alone is no reason to refuse it.
    elf.resize(256, 0);
    for (const Bytes& b : {Bytes{}, Bytes{'M', 'Z'}, Bytes(pe.begin(), pe.begin() + 0x40), no_signature, elf}) {
        EXPECT_FALSE(LooksLikePe(b)) << b.size();
    }
}

TEST(PeEmbed, RefusesBadArguments) {
    const Bytes pe = MakePe({});
    // Ids are limited to 16 bits, and 0 and 65536 are the first values outside the range on either
    // side. A name that starts with '#' is refused because FindResource would read it as a number.
    const struct {
        const char16_t* type;
        unsigned id;
        const char* error;
    } cases[] = {
        {u"KXDATA", 0, "1 to 65535"},
        {u"KXDATA", 65536, "1 to 65535"},
        {u"", 1, "empty"},
        {u"#12", 1, "'#'"},
        {u"KX\u00c4DATA", 1, "ASCII"},
        {u"KX\tDATA", 1, "ASCII"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Filled beforehand, so the check at the end shows that a failed call clears the output
        // rather than leaving it alone.
        Bytes out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(EmbedPeResource(pe, c.type, c.id, Text("x"), out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
}

TEST(PeEmbed, StoresTheTypeNameAsFindResourceLooksItUp) {
    // Walk keeps the case of stored names, so finding the key in capitals proves that the embedder
    // converted "kxData" before writing it.
    const Tree t = ReadTree(Embed(MakePe({}), Text("x"), u"kxData", 3));
    EXPECT_EQ(t.leaves.count("KXDATA/#3/#0"), 1u);
}

TEST(PeEmbed, RefusesMalformedHeaders) {
    const Bytes base = MakePe({});
    const Pe pe = ParsePe(base);
    const std::size_t o = pe.opt;
    // Each case damages a valid image in one place, and the expected text tells which check
    // refused it. The values are chosen to get past the earlier checks: 90 sections stay under the
    // limit of 96, but their table would end at 376 + 90 * 40 = 3976, past the 1536-byte file.
    const struct {
        const char* name;
        std::function<void(Bytes&)> corrupt;
        const char* error;
    } cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, "not a PE file"},
        {"MZ only", [](Bytes& b) { b.resize(2); }, "not a PE file"},
        {"DOS header only", [](Bytes& b) { b.resize(0x40); }, "not a PE file"},
        {"MZ without PE", [](Bytes& b) { b[0x81] = 'X'; }, "not a PE file"},
        {"PE header offset past the end", [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFF0u); }, "not a PE file"},
        {"truncated COFF header", [](Bytes& b) { b.resize(0x80 + 10); }, "truncated COFF"},
        {"truncated optional header", [o](Bytes& b) { b.resize(o + 50); }, "truncated optional header"},
        {"optional header shorter than its fields", [](Bytes& b) { Put16(b, 0x80 + 20, 64); },
         "truncated optional header"},
        {"ROM image", [o](Bytes& b) { Put16(b, o, 0x107); }, "neither PE32 nor PE32+"},
        {"two data directories", [o](Bytes& b) { Put32(b, o + 92, 2); }, "no resource directory"},
        {"data directories past the header", [o](Bytes& b) { Put32(b, o + 92, 0x1000); }, "run past"},
        {"section table past the end", [](Bytes& b) { Put16(b, 0x80 + 6, 90); }, "section table lies outside"},
        {"65535 sections", [](Bytes& b) { Put16(b, 0x80 + 6, 0xFFFF); }, "at most 96"},
        {"section data past the end", [&](Bytes& b) { Put32(b, pe.table + 40 + 20, 0xFFFFFF00u); },
         "data of section 2"},
        {"section size past the end", [&](Bytes& b) { Put32(b, pe.table + 40 + 16, 0x10000); },
         "data of section 2"},
        {"section past 4 GiB", [&](Bytes& b) { Put32(b, pe.table + 12, 0xFFFFFFF8u); }, "past 4 GiB"},
        {"section alignment 512", [o](Bytes& b) { Put32(b, o + 32, 0x200); }, "section alignment"},
        {"file alignment not a power of two", [o](Bytes& b) { Put32(b, o + 36, 0x300); }, "file alignment"},
        {"file alignment above section alignment", [o](Bytes& b) { Put32(b, o + 36, 0x2000); },
         "file alignment"},
        {"signed", [&](Bytes& b) { Put32(b, pe.dirs + 32, 0x400); Put32(b, pe.dirs + 36, 0x10); },
         "Authenticode"},
        {"resource directory outside the sections", [&](Bytes& b) { Put32(b, pe.dirs + 16, 0x7FFF0000); },
         "resource directory lies outside"},
        {"resource directory at the end of a section", [&](Bytes& b) { Put32(b, pe.dirs + 16, 0x2008); },
         "resource directory lies outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so the damage does not add up.
        Bytes in = base;
        c.corrupt(in);
        Bytes out;
        std::string error;
        EXPECT_FALSE(EmbedPeResource(in, kType, kId, Text("x"), out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(PeEmbed, NeedsRoomForOneMoreSectionHeader) {
    Bytes out;
    std::string error;
    // The table ends 24 bytes before the first section's data.
    EXPECT_FALSE(EmbedPeResource(MakePe({false, 0xA0}), kType, kId, Text("x"), out, error));
    // The table ends at 160 + 24 + 224 + 80 = 488 and the data starts at 512, while a header needs
    // 40 bytes.
    EXPECT_NE(error.find("no room"), std::string::npos) << error;

    Bytes busy = MakePe({});
    // Sets one byte inside the slot that the third section header would take. The gap is large
    // enough here, so the refusal comes from its content alone.
    busy.at(ParsePe(busy).table + 2 * 40 + 17) = 1;
    EXPECT_FALSE(EmbedPeResource(busy, kType, kId, Text("x"), out, error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;

    // Room before the data but past SizeOfHeaders: the headers grow into it.
    const Bytes grown = Embed(MakePe({false, 0xA0, 0x400, 0x200}), Text("x"));
    ASSERT_FALSE(grown.empty());
    // The new header ends at 488 + 40 = 528, past the old SizeOfHeaders of 512, so the field has
    // to rise to the next multiple of the file alignment, 1024.
    EXPECT_EQ(ParsePe(grown).Opt(grown, 60), 0x400u);
    EXPECT_EQ(ReadTree(grown).leaves.at(kPath).data, Text("x"));
}

TEST(PeEmbed, RefusesMalformedResourceTrees) {
    const Bytes base = TwoTypes();
    ASSERT_FALSE(base.empty());
    const Tree t = ReadTree(base);
    ASSERT_EQ(t.leaves.size(), 2u);
    const Pe pe = ParsePe(base);
    const std::size_t root = t.root;
    // Offsets in the tree are stored relative to its root, while Entry holds file offsets; this
    // converts them back for writing.
    auto rel = [root](std::size_t at) { return static_cast<u32>(at - root); };
    const Entry type = t.entries.at("KXDATA");
    const Entry name = t.entries.at("KXDATA/#2012");
    const Entry lang = t.entries.at(kPath);
    const Entry other = t.entries.at("OTHER");
    // The high bit marks the entry as named; the rest is the offset of the string from the root.
    const u32 string_at = R32(base, type.at) & 0x7FFFFFFFu;
    // The embedder puts its section last. One case moves the 5-byte "table" to 4 bytes before the
    // end of this section, so that it runs over by a single byte.
    const Sec& rsrc = pe.sections.back();
    // The cases patch entries at the positions ReadTree reported. In the overlap case with + 8,
    // for instance, the directory of OTHER starts 8 bytes into that of KXDATA, so the two are
    // neither equal nor apart.
    const struct {
        const char* name;
        std::function<void(Bytes&)> corrupt;
        const char* error;
    } cases[] = {
        {"type directory is the root", [&](Bytes& b) { Put32(b, type.at + 4, 0x80000000u); }, "loop"},
        {"name directory is its parent", [&](Bytes& b) { Put32(b, name.at + 4, 0x80000000u | rel(type.target)); },
         "loop"},
        {"two types share a directory", [&](Bytes& b) { Put32(b, other.at + 4, R32(b, type.at + 4)); }, "share"},
        {"language entry points at a directory", [&](Bytes& b) { Put32(b, lang.at + 4, 0x80000000u); },
         "deeper"},
        {"type entry points at data", [&](Bytes& b) { Put32(b, type.at + 4, rel(lang.target)); },
         "points at data"},
        {"entry count past the end", [&](Bytes& b) { Put16(b, root + 14, 0xFFFF); }, "entries lie outside"},
        {"subdirectory past the end", [&](Bytes& b) { Put32(b, type.at + 4, 0xFFFFFFF0u); },
         "directory lies outside"},
        {"name past the end", [&](Bytes& b) { Put32(b, type.at, 0xFFFFFFF0u); }, "name lies outside"},
        {"name length past the end", [&](Bytes& b) { Put16(b, root + string_at, 0xFFFF); }, "name lies outside"},
        {"data entry past the end", [&](Bytes& b) { Put32(b, lang.at + 4, 0x7FFFFFF0u); },
         "data entry lies outside"},
        {"data outside the sections", [&](Bytes& b) { Put32(b, lang.target, 0x00F00000u); },
         "resource data lies outside"},
        {"data past its section", [&](Bytes& b) { Put32(b, lang.target, rsrc.va + rsrc.vsize - 4); },
         "resource data lies outside"},
        {"data larger than the file", [&](Bytes& b) { Put32(b, lang.target + 4, 0x7FFFFFFFu); }, "more bytes"},
        {"id above 65535", [&](Bytes& b) { Put32(b, lang.at, 0x10000); }, "larger than 65535"},
        {"two types with one name", [&](Bytes& b) { Put32(b, other.at, R32(b, type.at)); }, "same name"},
        {"a type directory inside another's entries",
         [&](Bytes& b) { Put32(b, other.at + 4, R32(b, type.at + 4) + 8); }, "overlap"},
        {"a directory over a data entry",
         [&](Bytes& b) { Put32(b, t.entries.at("OTHER/#1").at + 4, 0x80000000u | rel(lang.target)); },
         "overlap"},
        {"two languages share a data entry",
         [&](Bytes& b) { Put32(b, t.entries.at("OTHER/#1/#0").at + 4, rel(lang.target)); }, "shared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = base;
        c.corrupt(in);
        Bytes out;
        std::string error;
        EXPECT_FALSE(EmbedPeResource(in, kType, kId, Text("x"), out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Crafted trees that made a small file stand for millions of resources, and
// section counts the loader would not take or a 16-bit field would wrap.
TEST(PeEmbed, RefusesTreesAndTablesPastWhatTheFileHolds) {
    const struct {
        const char* name;
        Bytes image;
        const char* error;
    } cases[] = {
        {"overlapping directories, 32 x 32773", kxcraft::PeWithResources(kxcraft::OverlappingResourceTree(32)),
         "overlap"},
        {"overlapping directories, 48 x 32773", kxcraft::PeWithResources(kxcraft::OverlappingResourceTree(48)),
         "overlap"},
        {"97 sections", kxcraft::PeWithSectionCount(97), "at most 96"},
        {"65535 sections", kxcraft::PeWithSectionCount(65535), "at most 96"},
        {"96 sections, no room for one more", kxcraft::PeWithSectionCount(96), "at most 96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        std::string error;
        EXPECT_FALSE(EmbedPeResource(c.image, kType, kId, Text("x"), out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
    // Up to the limit, a section is added and the count is right.
    const Bytes full = Embed(kxcraft::PeWithSectionCount(95), Text("table"));
    ASSERT_FALSE(full.empty());
    // The count is 6 bytes past the PE signature, which is at 0x80 here. 95 sections and the new
    // one make 96, the most that is accepted.
    EXPECT_EQ(R16(full, 0x80 + 6), 96u);
    EXPECT_EQ(ReadTree(full).leaves.at(kPath).data, Text("table"));
}

// The read-back the tool relies on before it keeps an output.
TEST(PeEmbed, ReadsBackExactlyWhatWasEmbedded) {
    const Bytes two = TwoTypes();
    ASSERT_FALSE(two.empty());
    Bytes got;
    std::string error;
    ASSERT_TRUE(kxsign::ReadPeResource(two, kType, kId, got, error)) << error;
    EXPECT_EQ(got, Text("table"));
    // The lower-case name must find the resource stored as OTHER, so reading converts the case
    // just as embedding does.
    ASSERT_TRUE(kxsign::ReadPeResource(two, u"other", 1, got, error)) << error;
    EXPECT_EQ(got, Text("other"));
    const Tree t = ReadTree(two);
    Bytes second_language = two;
    // Overwrites the language id in place. The tree stays well formed, and the neutral entry is
    // the one thing missing.
    Put32(second_language, t.entries.at(kPath).at, 0x409);  // English, not neutral
    const struct {
        const char* name;
        Bytes image;
        unsigned id;
        const char* error;
    } cases[] = {
        {"no resources", MakePe({}), kId, "no resource directory"},
        {"another id", two, 2013, "no such resource"},
        {"a language other than neutral", second_language, kId, "neutral"},
        {"a malformed tree", kxcraft::PeWithResources(kxcraft::OverlappingResourceTree(24)), kId, "overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(kxsign::ReadPeResource(c.image, kType, c.id, got, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The earlier reads left data in got, so this shows that a failed read clears it.
        EXPECT_TRUE(got.empty());
    }
}

TEST(PeEmbed, RefusesEveryTruncation) {
    const Bytes full = TwoTypes();
    ASSERT_FALSE(full.empty());
    // The file ends with the data of its last section, so even a cut of one byte leaves a section
    // that reaches past the end.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const Bytes in(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        Bytes out;
        std::string error;
        EXPECT_FALSE(EmbedPeResource(in, kType, kId, Text("x"), out, error)) << n;
        EXPECT_FALSE(error.empty()) << n;
    }
}

// Whatever the corruption, either a reason or an image that holds the data.
void CheckCorruptions(const Bytes& base, std::size_t from, std::size_t to, unsigned seed) {
    std::mt19937 rng(seed);
    // The distribution includes both ends, hence to - 1; the range must not be empty.
    std::uniform_int_distribution<std::size_t> where(from, to - 1);
    const Bytes data = Text("fuzzed");
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes in = base;
        // Overwrites one to four bytes. A byte may get the value it already had, or be hit twice,
        // so some images are hardly changed and embedding into them may well succeed.
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
            in[where(rng)] = static_cast<unsigned char>(rng() & 0xFF);
        }
        Bytes out;
        std::string error;
        if (!EmbedPeResource(in, kType, kId, data, out, error)) {
            EXPECT_FALSE(error.empty());
            ++refused;
            continue;
        }
        ASSERT_TRUE(LooksLikePe(out));
        try {
            // ReadTree applies the strict rules of Walk and at() throws if the path is missing, so
            // a bad result reaches the handler below and is reported with its case number.
            EXPECT_EQ(ReadTree(out).leaves.at(kPath).data, data) << "case " << i;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "case " << i << ": the result does not read back: " << e.what();
        }
    }
    // Guards against a run that tests nothing: if no corruption is refused, the bytes hit did not
    // matter.
    EXPECT_GT(refused, 0);
}

TEST(PeEmbed, SurvivesCorruptedSyntheticImages) {
    const Bytes base = TwoTypes();
    ASSERT_FALSE(base.empty());
    CheckCorruptions(base, 0, base.size(), 1);
    // Mostly in the resource tree.
    const std::size_t root = ReadTree(base).root;
    CheckCorruptions(base, root, base.size(), 2);
}

TEST(PeEmbed, Pe32PlusAndAZeroChecksumAndAnOverlay) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        // The data starts at 0x400 because this test adds two sections. For PE32+ the table ends
        // at 472, and two more headers reach 552, past the default start of 512.
        const Bytes in = MakePe({plus, 0x80, 0x400});
        const Bytes once = Embed(in, Text("first"));
        ASSERT_FALSE(once.empty());
        const Pe pe = ParsePe(once);
        EXPECT_EQ(pe.sections.size(), 3u);
        EXPECT_EQ(pe.Opt(once, 64), 0u) << "a zero checksum stays zero";
        EXPECT_EQ(ReadTree(once).leaves, With({}, Text("first")));

        // Something appended after the section: it must keep its offset, so
        // the section cannot be replaced and another is added.
        Bytes with_overlay = once;
        const Bytes overlay = Text("OVERLAY");
        with_overlay.insert(with_overlay.end(), overlay.begin(), overlay.end());
        const Bytes again = Embed(with_overlay, Text("second"));
        ASSERT_FALSE(again.empty());
        // Compares from the first section's data on, overlay included. The bytes before that are
        // headers, which have to change.
        EXPECT_TRUE(std::equal(with_overlay.begin() + 0x400, with_overlay.end(), again.begin() + 0x400));
        EXPECT_EQ(ParsePe(again).sections.size(), 4u);
        // The section from the first embedding is still in the file with "first" in it, but the
        // data directory now leads to the new tree, which must not list the old table.
        EXPECT_EQ(ReadTree(again).leaves, With({}, Text("second")));
    }
}

TEST(PeEmbed, RecomputesANonZeroChecksum) {
    const Bytes in = MakePe({false, 0x80, 0, 0, true});
    const std::size_t field = ParsePe(in).opt + 64;
    // A zero checksum is left at zero, so without this check the test could miss the recomputation
    // it is about.
    ASSERT_NE(R32(in, field), 0u);
    const Bytes out = Embed(in, Random(333, 5));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(R32(out, field), Checksum(out, field));
}

// --- A real DLL built by the cross toolchain ---

class PeDll : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
    // dll_ and original_ being filled.
    void SetUp() override {
        if (kDll.empty()) GTEST_SKIP() << "KX_TEST_PE_DLL is not defined: no mingw-built DLL to test with";
        dll_ = kxtest::ReadBytes(kDll);
        ASSERT_TRUE(LooksLikePe(dll_)) << kDll;
        original_ = ReadTree(dll_).leaves;
        ASSERT_EQ(original_.count(kPath), 0u) << "the test DLL must not carry the table";
        // Type 16 is RT_VERSION. Having a resource of its own in the DLL is what gives the tests
        // something that embedding must keep.
        ASSERT_EQ(original_.count("#16/#1/#1033"), 1u) << "the test DLL must carry a VERSIONINFO";
    }

    Bytes dll_;
    std::map<std::string, Leaf> original_;
};

// The sizes go up and down (5, 5000, 1, 0, 513, 4096), so embedding one after another has to
// enlarge the table as well as shrink it. The empty table must be found with no bytes, which
// differs from not being there.
const std::vector<Bytes>& Tables() {
    static const std::vector<Bytes> tables = {
        Text("hello"), Random(5000, 1), Text("x"), Bytes{}, Random(513, 2), Random(4096, 3),
    };
    return tables;
}

TEST_F(PeDll, EmbedsReplacesAndNeverGrows) {
    Bytes current = dll_;
    for (std::size_t i = 0; i < Tables().size(); ++i) {
        SCOPED_TRACE("table " + std::to_string(i));
        const Bytes& table = Tables()[i];
        const Bytes single = Embed(dll_, table);
        // This image has been through all the tables so far, while single has seen just this one.
        // Comparing them byte by byte shows that nothing of the earlier tables is left, neither
        // data nor extra sections.
        current = Embed(current, table);
        ASSERT_FALSE(current.empty());
        EXPECT_EQ(ReadTree(current).leaves, With(original_, table));
        EXPECT_TRUE(current == single) << "embedding again must give what embedding once gives";
        EXPECT_TRUE(Embed(current, table) == current);
    }
}

TEST_F(PeDll, KeepsTheImageConsistent) {
    const Pe before = ParsePe(dll_);
    const Bytes out = Embed(dll_, Random(3000, 4));
    ASSERT_FALSE(out.empty());
    const Pe after = ParsePe(out);
    ASSERT_EQ(after.sections.size(), before.sections.size() + 1);
    const u32 file_alignment = before.Opt(dll_, 36);
    const u32 section_alignment = before.Opt(dll_, 32);

    // Section data, symbols and all else past the headers are untouched.
    const std::size_t headers = before.Opt(dll_, 60);
    EXPECT_TRUE(std::equal(dll_.begin() + static_cast<std::ptrdiff_t>(headers), dll_.end(),
                           out.begin() + static_cast<std::ptrdiff_t>(headers)));
    EXPECT_EQ(R32(out, after.pe + 12), R32(dll_, before.pe + 12)) << "COFF symbol table";

    u32 end = 0;
    for (std::size_t i = 0; i < before.sections.size(); ++i) {
        Sec expected = before.sections[i];
        // The old resource section stays where it is, with its data and addresses unchanged, and
        // gives up its name to the section that holds the new tree.
        if (expected.name == ".rsrc") expected.name = ".oldrsrc";
        const Sec& got = after.sections[i];
        EXPECT_EQ(got.name, expected.name);
        EXPECT_EQ(std::tie(got.vsize, got.va, got.raw_size, got.raw_ptr, got.flags),
                  std::tie(expected.vsize, expected.va, expected.raw_size, expected.raw_ptr, expected.flags));
        // Finds the end of the image in memory, where a virtual size of 0 again means the file
        // size.
        end = std::max(end, got.va + (got.vsize != 0 ? got.vsize : got.raw_size));
    }
    const Sec& added = after.sections.back();
    EXPECT_EQ(added.name, ".rsrc");
    // Sections must follow one another in memory without gaps, so the new one starts at the next
    // aligned address.
    EXPECT_EQ(added.va, AlignUp(end, section_alignment));
    EXPECT_EQ(added.raw_ptr % file_alignment, 0u);
    // The virtual size is that of the tree itself and the file size is rounded up: 0x210 bytes
    // with a file alignment of 0x200 take 0x400 in the file.
    EXPECT_EQ(added.raw_size, AlignUp(added.vsize, file_alignment));
    EXPECT_EQ(std::size_t{added.raw_ptr} + added.raw_size, out.size());
    // The section goes behind the whole old file, so symbols or other bytes after the last section
    // keep their offsets.
    EXPECT_GE(added.raw_ptr, dll_.size());
    // Initialized data that can be read but neither written nor executed.
    EXPECT_EQ(added.flags, 0x40000040u);
    EXPECT_EQ(R32(out, after.dirs + 16), added.va);
    EXPECT_EQ(R32(out, after.dirs + 20), added.vsize);
    EXPECT_EQ(after.Opt(out, 56), AlignUp(added.va + added.vsize, section_alignment)) << "SizeOfImage";
    EXPECT_EQ(after.Opt(out, 8), before.Opt(dll_, 8) + added.raw_size) << "SizeOfInitializedData";

    const std::size_t field = before.opt + 64;
    ASSERT_NE(R32(dll_, field), 0u) << "the linker sets a checksum";
    // Ties the test's own Checksum to a value computed by the linker; the comparison after it
    // would otherwise rest on the test's formula alone.
    EXPECT_EQ(R32(dll_, field), Checksum(dll_, field)) << "the test's checksum agrees with the linker's";
    EXPECT_EQ(R32(out, field), Checksum(out, field));
}

TEST_F(PeDll, ReplacesTheTableInAnyLanguage) {
    Bytes tagged = Embed(dll_, Text("english"));
    ASSERT_FALSE(tagged.empty());
    // Changes the language id from 0 to 1033 in place, which gives an image that holds the table
    // in English only. The next embedding must replace that entry and not add a neutral one beside
    // it.
    Put32(tagged, ReadTree(tagged).entries.at(kPath).at, 1033);
    ASSERT_EQ(ReadTree(tagged).leaves.count("KXDATA/#2012/#1033"), 1u);
    EXPECT_EQ(ReadTree(Embed(tagged, Text("neutral"))).leaves, With(original_, Text("neutral")));
}

bool OnPath(const std::string& program) {
    // The name goes into the shell command unquoted, so pass plain program names.
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class ScratchDir {
public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        // The template for mkdtemp has to end in six X, which it replaces in the string itself, so
        // the buffer must be writable.
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/kxpe-XXXXXX";
        // On failure path_ stays empty; users of the class check for that before they write
        // anything.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;  // a scratch folder left behind fails no test
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The export table section of `objdump -p`, and everything it wrote to stderr.
void Objdump(const std::string& tool, const std::string& file, std::string& out, std::string& err) {
    // Both outputs are written next to the input, so it has to be in a writable folder, and its
    // path must not contain a single quote.
    const std::string cmd = tool + " -p '" + file + "' >'" + file + ".txt' 2>'" + file + ".err'";
    // A failed assertion returns from this helper only. The caller goes on with both strings as
    // they were.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    out = Slurp(file + ".txt");
    err = Slurp(file + ".err");
}

// Cuts out the part of the dump that embedding must not change, since headers, sections and
// resources do differ. Without a relocation heading the block runs to the end of the dump.
std::string ExportBlock(const std::string& dump) {
    const std::size_t from = dump.find("There is an export table");
    if (from == std::string::npos) return {};
    const std::size_t to = dump.find("\nPE File Base Relocations", from);
    return dump.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST_F(PeDll, ObjdumpReadsTheResultWithoutWarnings) {
    const std::string tool = "i686-w64-mingw32-objdump";
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not on PATH";
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string before = dir.path() + "/before.dll";
    const std::string after = dir.path() + "/after.dll";
    kxtest::WriteBytes(before, dll_);
    // Embedded twice, so the tool reads an image in which a table has been replaced, not just
    // added.
    kxtest::WriteBytes(after, Embed(Embed(dll_, Random(700, 6)), Text("table")));
    std::string out_before, err_before, out_after, err_after;
    Objdump(tool, before, out_before, err_before);
    Objdump(tool, after, out_after, err_after);
    EXPECT_EQ(err_after, "");
    for (const char* word : {"WARNING", "warning", "Corrupt"}) {
        EXPECT_EQ(out_after.find(word), std::string::npos) << word;
    }
    EXPECT_NE(out_after.find("KXDATA"), std::string::npos) << "objdump lists the live tree";
    // Without this, two dumps with no export table would compare as equal below.
    EXPECT_FALSE(ExportBlock(out_before).empty());
    EXPECT_EQ(ExportBlock(out_after), ExportBlock(out_before));
}

// Under Wine: the DLL loads and its own FindResourceW finds the data.
TEST_F(PeDll, WineFindsExactlyTheTable) {
    if (kProbe.empty()) GTEST_SKIP() << "KX_TEST_PE_PROBE is not defined: no Windows probe program";
    if (!OnPath("wine")) GTEST_SKIP() << "wine is not on PATH: the Windows-side check cannot run";
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());

    struct Case {
        std::string file;
        std::string expected;
    };
    std::vector<Case> cases;
    // File names are numbered by position, and the probe's answers are later matched to the cases
    // by the same index.
    auto add = [&](const Bytes& image, const std::string& expected) {
        const std::string file = "case" + std::to_string(cases.size()) + ".dll";
        kxtest::WriteBytes(dir.path() + "/" + file, image);
        cases.push_back({file, expected});
    };
    // The untouched DLL comes first: it shows what the probe reports when there is no table, and
    // its version is the reference for all the others.
    add(dll_, "none");
    Bytes chained = dll_;
    for (const Bytes& table : Tables()) {
        // Each table is tried on the original DLL and on top of the tables before it, which makes
        // 1 + 2 * 6 = 13 files.
        add(Embed(dll_, table), Hex(table));
        chained = Embed(chained, table);
        add(chained, Hex(table));
    }

    // The command changes into the scratch folder first, so the DLLs can be passed by relative
    // Windows paths such as .\case0.dll, with no need to translate the Unix path.
    std::string cmd = "cd '" + dir.path() + "' && WINEDEBUG=-all WINEARCH=win32 WINEPREFIX='" KX_WINE_PREFIX
                      "' '" KX_WINE_LAUNCHER "' wine '" +
                      kProbe + "'";
    // All files go to one run of the probe, so Wine starts once.
    for (const Case& c : cases) cmd += " '.\\" + c.file + "'";
    cmd += " 2>wine.err";
    std::string output;
    // If the command cannot be started, output stays empty and the count check below fails the
    // test.
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    std::vector<std::string> tables, versions;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Windows programs usually end lines with CR LF, and getline removes just the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The prefix includes the space, so an empty table, printed as "kx: " with nothing after
        // it, still counts as a line and gives an empty string. Other output lines are ignored.
        if (line.rfind("kx: ", 0) == 0) tables.push_back(line.substr(4));
        if (line.rfind("kxver: ", 0) == 0) versions.push_back(line.substr(7));
    }
    // Checked before the loop, because it indexes both lists by case; the failure message adds
    // what Wine wrote to stderr.
    ASSERT_EQ(tables.size(), cases.size()) << output << Slurp(dir.path() + "/wine.err");
    ASSERT_EQ(versions.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(tables[i], cases[i].expected) << cases[i].file;
        EXPECT_EQ(versions[i], versions[0]) << cases[i].file << ": VERSIONINFO must survive";
    }
    // If the probe found no version in any file, all of them would be equal and the loop would
    // pass.
    EXPECT_NE(versions[0], "none");
}

TEST_F(PeDll, SurvivesCorruptedHeadersAndResources) {
    const Pe pe = ParsePe(dll_);
    // The range ends at SizeOfHeaders, so it covers the DOS and PE headers and the section table.
    CheckCorruptions(dll_, 0, pe.Opt(dll_, 60), 3);
    for (const Sec& s : pe.sections) {
        // A second run aims at the file data of the resource section, where the linker's own tree
        // lies. The range is taken from the untouched DLL, before the section is renamed.
        if (s.name == ".rsrc") CheckCorruptions(dll_, s.raw_ptr, s.raw_ptr + s.raw_size, 4);
    }
}

}  // namespace
