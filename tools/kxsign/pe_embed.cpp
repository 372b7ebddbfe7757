#include "pe_embed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace kxsign {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using Bytes = std::vector<unsigned char>;

constexpr u64 kSectionHeaderSize = 40;
constexpr u32 kMaxSections = 96;  // the most the Windows loader takes
constexpr u32 kResourceDir = 2;
constexpr u32 kCertificateDir = 4;  // holds a file offset, not an RVA
constexpr u32 kHighBit = 0x80000000u;  // entry name: a string; entry target: a directory
constexpr u32 kInitializedData = 0x00000040u;  // IMAGE_SCN_CNT_INITIALIZED_DATA
constexpr u32 kMemRead = 0x40000000u;          // IMAGE_SCN_MEM_READ
constexpr u32 kLangNeutral = 0;
constexpr u64 kPage = 0x1000;
constexpr u64 kMaxU32 = 0xFFFFFFFFu;
constexpr char kSectionName[] = ".rsrc";
// Exactly eight characters, which fill a section header's name field with no terminator, so it
// must be copied by length and not as a string.
constexpr char kRetiredName[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};

// Works byte by byte in little-endian order, so the address need not be aligned and the host's
// byte order does not matter. The caller must have checked the bounds.
u32 Get16(const unsigned char* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8;
}
u32 Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }
void Put16(unsigned char* p, u64 v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
// Keeps only the low 32 bits, so a value that could be larger has to be checked or capped before
// it gets here.
void Put32(unsigned char* p, u64 v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, (v >> 16) & 0xFFFF);
}

// Subtracts instead of adding, so that a large offset and size cannot wrap; the first test keeps
// the subtraction from going below zero. Offset 10 with size 6 fits in 16, while offset 17 with
// size 0 does not.
bool Fits(u64 offset, u64 size, u64 total) { return offset <= total && size <= total - offset; }
// Rounds up to a multiple of `a`, which must not be 0: Align(513, 512) is 1024 and Align(512, 512)
// stays 512.
u64 Align(u64 v, u64 a) { return (v + a - 1) / a * a; }
bool PowerOfTwo(u64 v) { return v != 0 && (v & (v - 1)) == 0; }
std::size_t Z(u64 v) { return static_cast<std::size_t>(v); }
std::ptrdiff_t D(u64 v) { return static_cast<std::ptrdiff_t>(v); }

bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

struct Section {
    std::string name;
    u32 virtual_size = 0, va = 0, raw_size = 0, raw_ptr = 0, characteristics = 0;

    // Linkers may leave VirtualSize 0, meaning SizeOfRawData.
    u64 VirtualEnd() const { return u64{va} + (virtual_size != 0 ? virtual_size : raw_size); }
    // How many of the loaded bytes come from the file.
    u64 Mapped() const {
        // Raw bytes past the virtual size are padding, and virtual bytes past the raw size are
        // zero-filled, so the smaller one counts. A virtual size of 0x1200 with a raw size of
        // 0x1400 gives 0x1200.
        return virtual_size != 0 ? std::min(virtual_size, raw_size) : raw_size;
    }
};

// The file offsets of the header parts and the fields that later steps need. ParseHeaders fills
// it, and it holds only for the bytes given there.
struct Image {
    u64 pe = 0;     // "PE\0\0"
    u64 opt = 0;    // optional header
    u64 dirs = 0;   // data directories
    u64 table = 0;  // section table
    u32 dir_count = 0;
    u32 section_alignment = 0, file_alignment = 0, size_of_headers = 0, entry = 0;
    u32 symbols = 0;  // PointerToSymbolTable
    std::vector<Section> sections;
};

// Checks each part against the file size before reading it, so later code can use the offsets, the
// first `dir_count` directories and the section headers without checking again. Sections keep the
// order of the table, so an index into `sections` is also the index of the header.
bool ParseHeaders(const Bytes& in, Image& img, std::string& error) {
    if (!LooksLikePe(in)) return Fail(error, "not a PE file (no MZ header with a PE signature)");
    const u64 size = in.size();
    const unsigned char* b = in.data();
    img.pe = Get32(b + 0x3C);
    // The 24 bytes are the 4-byte signature and the 20-byte COFF header after it.
    if (!Fits(img.pe, 24, size)) return Fail(error, "truncated COFF file header");
    const u32 count = Get16(b + img.pe + 6);
    if (count > kMaxSections) {
        return Fail(error, "the image has " + std::to_string(count) +
                               " sections; the Windows loader takes at most 96");
    }
    img.symbols = Get32(b + img.pe + 12);
    const u32 opt_size = Get16(b + img.pe + 20);
    img.opt = img.pe + 24;
    if (opt_size < 2 || !Fits(img.opt, opt_size, size)) return Fail(error, "truncated optional header");
    const unsigned char* o = b + img.opt;
    const u32 magic = Get16(o);
    if (magic != 0x10B && magic != 0x20B) {
        return Fail(error, "unsupported optional header (neither PE32 nor PE32+)");
    }
    // The part before the data directories is 96 bytes in PE32 and 112 in PE32+. The directory
    // count is its last field, and the other fields read here lie at the same offsets in both
    // forms.
    const u32 fixed = magic == 0x20B ? 112 : 96;
    if (opt_size < fixed) return Fail(error, "truncated optional header");
    img.entry = Get32(o + 16);
    img.section_alignment = Get32(o + 32);
    img.file_alignment = Get32(o + 36);
    img.size_of_headers = Get32(o + 60);
    img.dir_count = Get32(o + fixed - 4);
    img.dirs = img.opt + fixed;
    // Dividing the space avoids multiplying a count taken from the file. A PE32+ optional header
    // of 240 bytes leaves 128 for directories, which is room for 16.
    if (img.dir_count > (opt_size - fixed) / 8) {
        return Fail(error, "the data directories run past the optional header");
    }
    if (img.dir_count <= kResourceDir) return Fail(error, "the image has no resource directory entry");
    // Below a page, file offsets must equal RVAs, which an appended section cannot keep.
    if (!PowerOfTwo(img.section_alignment) || img.section_alignment < kPage) {
        return Fail(error, "unsupported section alignment (must be a power of two of at least 4096)");
    }
    if (!PowerOfTwo(img.file_alignment) || img.file_alignment < 512 ||
        img.file_alignment > img.section_alignment) {
        return Fail(error, "unsupported file alignment");
    }
    img.table = img.opt + opt_size;
    if (!Fits(img.table, count * kSectionHeaderSize, size)) {
        return Fail(error, "the section table lies outside the file");
    }
    for (u32 i = 0; i < count; ++i) {
        const unsigned char* h = b + img.table + i * kSectionHeaderSize;
        Section s;
        // A name of eight characters has no terminating zero in the header, so the length must be
        // limited to 8.
        s.name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8));
        s.virtual_size = Get32(h + 8);
        s.va = Get32(h + 12);
        s.raw_size = Get32(h + 16);
        s.raw_ptr = Get32(h + 20);
        s.characteristics = Get32(h + 36);
        // A section without raw data may carry any file pointer, as nothing is read through it.
        if (s.raw_size != 0 && !Fits(s.raw_ptr, s.raw_size, size)) {
            return Fail(error, "the data of section " + std::to_string(i + 1) + " lies outside the file");
        }
        if (s.VirtualEnd() > kMaxU32) {
            return Fail(error, "section " + std::to_string(i + 1) + " ends past 4 GiB");
        }
        img.sections.push_back(std::move(s));
    }
    return true;
}

// Finds the file offset of `size` bytes at `rva` that the loader takes from a
// single section's file data.
bool MapRva(const Image& img, u64 rva, u64 size, u64& offset, std::size_t& index) {
    for (std::size_t i = 0; i < img.sections.size(); ++i) {
        const Section& s = img.sections[i];
        // The range must lie wholly in one section's file bytes; one that runs on into zero-fill
        // is not found. With `va` 0x3000, `raw_ptr` 0x800 and 0x200 mapped bytes, RVA 0x3010 gives
        // offset 0x810, but 0x1F8 bytes from there do not fit.
        if (rva >= s.va && Fits(rva - s.va, size, s.Mapped())) {
            offset = s.raw_ptr + (rva - s.va);
            index = i;
            return true;
        }
    }
    return false;
}

// `id` counts only when `named` is false, and `name` only when it is true.
struct Key {
    bool named = false;
    u32 id = 0;
    std::u16string name;
};

// The order the loader's binary search expects: names (by UTF-16 code unit), then ids.
bool operator<(const Key& a, const Key& b) {
    if (a.named != b.named) return a.named;
    return a.named ? a.name < b.name : a.id < b.id;
}
// Built on the ordering, so that sorting, searching and the test for duplicates agree on which
// keys are equal.
bool operator==(const Key& a, const Key& b) { return !(a < b) && !(b < a); }

// A directory (type, name or language level) or, at the bottom, one resource.
struct Node {
    Key key;
    u32 characteristics = 0, timestamp = 0, version = 0;  // kept as they were
    // Sorted by key whenever a search or BuildTree uses them; code that adds a child must keep
    // that order.
    std::vector<Node> children;
    bool leaf = false;
    Bytes data;
    u32 codepage = 0, reserved = 0;
};

bool ByKey(const Node& a, const Node& b) { return a.key < b.key; }

// Reads the tree whose root is at `root` in the file; offsets inside it are
// relative to the root and must stay in the section that holds it.
class TreeReader {
public:
    // Keeps references to `in` and `img` and a pointer into the bytes, so both must outlive the
    // reader. `root` must be a valid file offset with `size` bytes of the same section after it.
    TreeReader(const Bytes& in, const Image& img, u64 root, u64 size, std::size_t section)
        : in_(in), img_(img), tree_(in.data() + root), size_(size), section_(section) {}

    bool Read(Node& root, std::string& error) { return ReadDir(0, 0, root, error); }
    // Whether every resource's bytes lie in the section that holds the tree.
    bool DataInTreeSection() const { return data_in_section_; }

private:
    // Depth 0 lists types, 1 names and 2 languages; the method calls itself for the next level and
    // ReadLeaf at the bottom, so it never goes more than three levels deep. Offsets come from the
    // file and are checked before anything is read through them.
    bool ReadDir(u64 at, int depth, Node& dir, std::string& error) {
        // Each directory may be reached once: that rules out loops, and shared
        // subdirectories that would multiply the tree.
        if (!seen_.insert(at).second) {
            return Fail(error, "the resource directories loop or share a subdirectory");
        }
        if (!Fits(at, 16, size_)) return Fail(error, "a resource directory lies outside its section");
        // Directories and data entries that overlap would let a small file
        // stand for a huge tree; a linker lays each out once, apart.
        if (!Claim(at, 16)) {
            return Fail(error, "resource directories overlap each other or a data entry");
        }
        const unsigned char* p = tree_ + at;
        dir.characteristics = Get32(p);
        dir.timestamp = Get32(p + 4);
        dir.version = Get32(p + 8);
        // Only the sum of the named and numbered counts matters here: the high bit of each entry
        // tells its kind, and BuildTree counts both afresh.
        const u64 count = u64{Get16(p + 12)} + Get16(p + 14);
        if (!Fits(at + 16, count * 8, size_)) {
            return Fail(error, "resource directory entries lie outside their section");
        }
        // Adds up over the whole tree, not just this directory. At 8 bytes an entry, a tree with
        // 800 bytes of room can have at most 100.
        entries_ += count;
        if (entries_ * 8 > size_) {
            return Fail(error, "more resource directory entries than their section can hold");
        }
        if (!Claim(at + 16, 8 * count)) {
            return Fail(error, "resource directories overlap each other or a data entry");
        }
        dir.children.reserve(Z(count));
        for (u64 i = 0; i < count; ++i) {
            const unsigned char* e = p + 16 + 8 * i;
            const u32 name = Get32(e);
            const u32 target = Get32(e + 4);
            Node child;
            // The other 31 bits are an offset from the root of the tree: 0x80000120 means the name
            // stored at 0x120.
            if ((name & kHighBit) != 0) {
                child.key.named = true;
                if (!ReadName(name & ~kHighBit, child.key.name, error)) return false;
            } else if (name > 0xFFFF) {
                return Fail(error, "a resource id is larger than 65535");
            } else {
                child.key.id = name;
            }
            if ((target & kHighBit) != 0) {
                if (depth == 2) {
                    return Fail(error, "the resource tree is deeper than type, name and language");
                }
                if (!ReadDir(target & ~kHighBit, depth + 1, child, error)) return false;
            } else {
                if (depth != 2) {
                    return Fail(error, "a resource type or name entry points at data, not a directory");
                }
                if (!ReadLeaf(target, child, error)) return false;
            }
            dir.children.push_back(std::move(child));
        }
        // Sorting whatever order the file had puts equal keys side by side for the check below,
        // and lets Child search by halving later.
        std::sort(dir.children.begin(), dir.children.end(), ByKey);
        for (std::size_t i = 1; i < dir.children.size(); ++i) {
            if (dir.children[i - 1].key == dir.children[i].key) {
                return Fail(error, "two resource entries in one directory have the same name or id");
            }
        }
        return true;
    }

    bool ReadName(u64 at, std::u16string& name, std::string& error) {
        if (!Fits(at, 2, size_)) return Fail(error, "a resource name lies outside its section");
        // A name is a 16-bit count of UTF-16 units followed by the units, without a terminator, so
        // a count of 3 takes 8 bytes in all.
        const u64 length = Get16(tree_ + at);
        if (!Fits(at + 2, 2 * length, size_)) {
            return Fail(error, "a resource name lies outside its section");
        }
        // Names may be shared, but together they cannot exceed the section.
        name_bytes_ += 2 + 2 * length;
        if (name_bytes_ > size_) {
            return Fail(error, "the resource names add up to more bytes than their section holds");
        }
        name.resize(Z(length));
        for (u64 i = 0; i < length; ++i) {
            name[Z(i)] = static_cast<char16_t>(Get16(tree_ + at + 2 + 2 * i));
        }
        return true;
    }

    bool ReadLeaf(u64 at, Node& leaf, std::string& error) {
        if (!Fits(at, 16, size_)) return Fail(error, "a resource data entry lies outside its section");
        if (!Claim(at, 16)) {
            return Fail(error, "a resource data entry overlaps another one or a directory, or is shared");
        }
        const unsigned char* p = tree_ + at;
        // Unlike the offsets inside the tree, this is an address in the loaded image. It has to go
        // through MapRva and may lead to another section.
        const u64 rva = Get32(p);
        const u64 size = Get32(p + 4);
        leaf.leaf = true;
        leaf.codepage = Get32(p + 8);
        leaf.reserved = Get32(p + 12);
        // Entries may overlap; this bounds what a crafted file can make us copy.
        total_ += size;
        if (total_ > in_.size()) {
            return Fail(error, "the resources add up to more bytes than the file holds");
        }
        // Empty data has no bytes to find, so its RVA is not looked at and does not affect
        // `data_in_section_`.
        if (size == 0) return true;
        u64 offset = 0;
        std::size_t index = 0;
        if (!MapRva(img_, rva, size, offset, index)) {
            return Fail(error, "resource data lies outside the file data of the image's sections");
        }
        // Data in another section is still read; the flag only keeps EmbedPeResource from
        // replacing the tree's section.
        if (index != section_) data_in_section_ = false;
        leaf.data.assign(in_.begin() + D(offset), in_.begin() + D(offset + size));
        return true;
    }

    // Marks [at, at + size) of the tree as used; false when any of it already is.
    bool Claim(u64 at, u64 size) {
        if (size == 0) return true;
        // The ranges held do not overlap and are ordered by start, so only the two neighbours need
        // a test. With [0, 16) and [32, 48) held, [16, 32) is accepted, [8, 24) meets the range
        // before it and [24, 40) the one after.
        auto next = claimed_.lower_bound(at);
        if (next != claimed_.end() && next->first < at + size) return false;
        if (next != claimed_.begin() && std::prev(next)->second > at) return false;
        claimed_.emplace_hint(next, at, at + size);
        return true;
    }

    const Bytes& in_;
    const Image& img_;
    const unsigned char* tree_;
    u64 size_;
    std::size_t section_;
    std::set<u64> seen_;
    std::map<u64, u64> claimed_;  // start -> end of each directory and data entry
    // These three are running sums over the whole tree: entries and names are held to the size of
    // the tree's section, data to the size of the file.
    u64 entries_ = 0;
    u64 name_bytes_ = 0;
    u64 total_ = 0;
    bool data_in_section_ = true;
};

// Returns the child with this key, or inserts an empty directory at its sorted place. The
// reference holds only until `dir.children` changes again, since an insertion may move the nodes.
Node& Child(Node& dir, const Key& key) {
    Node probe;
    probe.key = key;
    auto it = std::lower_bound(dir.children.begin(), dir.children.end(), probe, ByKey);
    if (it != dir.children.end() && it->key == key) return *it;
    return *dir.children.insert(it, std::move(probe));
}

// Lays the tree out as directories, names, data entries, then data (8-aligned),
// with data entries giving RVAs from `base`.
bool BuildTree(const Node& root, u64 base, Bytes& tree, std::string& error) {
    std::vector<const Node*> dirs{&root};
    std::vector<const Node*> leaves;
    // `dirs` grows while it is walked, which visits the tree level by level. The index is needed
    // because push_back may move the elements and would break an iterator.
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        u64 named = 0;
        for (const Node& c : dirs[i]->children) {
            (c.leaf ? leaves : dirs).push_back(&c);
            if (c.key.named) ++named;
        }
        if (named > 0xFFFF || dirs[i]->children.size() - named > 0xFFFF) {
            return Fail(error, "too many entries in one resource directory");
        }
    }
    struct Place {
        // All three count from the start of the tree: `node` is a directory or data entry, `name`
        // the string of its key, `data` the resource's bytes.
        u64 node = 0, name = 0, data = 0;
    };
    std::unordered_map<const Node*, Place> at;
    // For a single resource under a type named ABC, the three directories of 24 bytes start at 0,
    // 24 and 48, the name at 72, the data entry at 80 and the data at 96.
    u64 pos = 0;
    for (const Node* d : dirs) {
        at[d].node = pos;
        pos += 16 + 8 * u64{d->children.size()};
    }
    for (const Node* d : dirs) {
        for (const Node& c : d->children) {
            if (!c.key.named) continue;
            pos = Align(pos, 2);
            at[&c].name = pos;
            pos += 2 + 2 * u64{c.key.name.size()};
        }
    }
    pos = Align(pos, 4);
    for (const Node* l : leaves) {
        at[l].node = pos;
        pos += 16;
    }
    for (const Node* l : leaves) {
        pos = Align(pos, 8);
        at[l].data = pos;
        pos += l->data.size();
    }
    // Offsets inside the tree share their field with the high-bit flag, which leaves them 31 bits;
    // RVAs may use all 32.
    if (pos > 0x7FFFFFFF || base + pos > kMaxU32) return Fail(error, "the resources would be too large");

    tree.assign(Z(pos), 0);
    unsigned char* t = tree.data();
    for (const Node* d : dirs) {
        unsigned char* p = t + at[d].node;
        const auto named = std::count_if(d->children.begin(), d->children.end(),
                                         [](const Node& c) { return c.key.named; });
        Put32(p, d->characteristics);
        Put32(p + 4, d->timestamp);
        Put32(p + 8, d->version);
        // A reader finds the first numbered entry by skipping this many, which works because the
        // sorted children have the names in front.
        Put16(p + 12, static_cast<u64>(named));
        Put16(p + 14, d->children.size() - static_cast<u64>(named));
        p += 16;
        for (const Node& c : d->children) {
            const Place& place = at[&c];
            Put32(p, c.key.named ? (kHighBit | place.name) : c.key.id);
            Put32(p + 4, c.leaf ? place.node : (kHighBit | place.node));
            p += 8;
            if (c.key.named) {
                unsigned char* s = t + place.name;
                Put16(s, c.key.name.size());
                for (std::size_t i = 0; i < c.key.name.size(); ++i) Put16(s + 2 + 2 * i, c.key.name[i]);
            }
        }
    }
    for (const Node* l : leaves) {
        const Place& place = at[l];
        unsigned char* e = t + place.node;
        // An RVA here, where the directory entries hold offsets: with `base` 0x5000 and data at
        // offset 96, the field becomes 0x5060.
        Put32(e, base + place.data);
        Put32(e + 4, l->data.size());
        Put32(e + 8, l->codepage);
        Put32(e + 12, l->reserved);
        std::copy(l->data.begin(), l->data.end(), t + place.data);
    }
    return true;
}

// FindResource upper-cases a name before looking it up and reads "#123" as
// the number 123; only ASCII is upper-cased here, so only ASCII is taken.
bool MakeTypeKey(std::u16string_view type, Key& key, std::string& error) {
    if (type.empty()) return Fail(error, "the resource type name is empty");
    if (type[0] == u'#') {
        return Fail(error, "a resource type name starting with '#' would be read as a number");
    }
    if (type.size() > 0xFFFF) return Fail(error, "the resource type name is too long");
    key.named = true;
    key.name.clear();
    for (char16_t c : type) {
        if (c < 0x20 || c > 0x7E) return Fail(error, "the resource type name is not printable ASCII");
        // Embedding and reading both build their key here, so "Table" and "TABLE" mean the same
        // type.
        key.name += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    return true;
}

// The PE checksum: a folded 16-bit sum of the file, with the field itself as
// zero, plus the file's length.
u32 Checksum(const Bytes& image, u64 field) {
    const u64 size = image.size();
    // Reading zero past the end pads a file of odd length to a whole word, and reading the field
    // as zero makes the result independent of the old checksum.
    auto byte = [&](u64 i) -> u64 {
        return (i >= size || (i >= field && i < field + 4)) ? 0 : image[Z(i)];
    };
    u64 sum = 0;
    for (u64 i = 0; i < size; i += 2) {
        sum += byte(i) | byte(i + 1) << 8;
        // Adds the carry back in after each word, so the sum stays within 16 bits: 0xFFFF plus 2
        // is 0x10001, which folds to 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<u32>((sum + size) & kMaxU32);
}

}  // namespace

const char kSignedImage[] =
    "the image is Authenticode-signed and a change would break the signature: change it "
    "before signing (and sign it again after)";

bool PeIsSigned(const std::vector<unsigned char>& image) {
    Image img;
    std::string error;
    if (!ParseHeaders(image, img, error) || img.dir_count <= kCertificateDir) return false;
    return Get32(image.data() + img.dirs + 8 * kCertificateDir + 4) != 0;
}

void UpdatePeChecksum(std::vector<unsigned char>& image) {
    Image img;
    std::string error;
    if (!ParseHeaders(image, img, error)) return;
    unsigned char* sum = image.data() + img.opt + 64;
    if (Get32(sum) != 0) Put32(sum, Checksum(image, img.opt + 64));
}

bool LooksLikePe(const std::vector<unsigned char>& image) {
    // The first 64 bytes are the DOS header; its last field, at 0x3C, holds the offset of the PE
    // signature, so the size test must come before that read.
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return false;
    const u64 pe = Get32(image.data() + 0x3C);
    return Fits(pe, 4, image.size()) && std::memcmp(image.data() + pe, "PE\0\0", 4) == 0;
}

bool EmbedPeResource(const std::vector<unsigned char>& in, std::u16string_view type,
                     unsigned id, const std::vector<unsigned char>& data,
                     std::vector<unsigned char>& out, std::string& error) {
    out.clear();
    error.clear();
    Key type_key;
    if (!MakeTypeKey(type, type_key, error)) return false;
    if (id == 0 || id > 0xFFFF) return Fail(error, "the resource id must be 1 to 65535");
    Image img;
    if (!ParseHeaders(in, img, error)) return false;
    const unsigned char* b = in.data();
    auto dir_rva = [&](u32 i) { return Get32(b + img.dirs + 8 * i); };
    auto dir_size = [&](u32 i) { return Get32(b + img.dirs + 8 * i + 4); };
    if (img.dir_count > kCertificateDir && dir_size(kCertificateDir) != 0) {
        return Fail(error, kSignedImage);
    }

    Node root;
    const std::size_t n = img.sections.size();
    std::size_t tree_section = n;
    bool data_in_tree_section = false;
    const u32 res_rva = dir_rva(kResourceDir);
    if (res_rva != 0) {
        u64 offset = 0;
        if (!MapRva(img, res_rva, 16, offset, tree_section)) {
            return Fail(error, "the resource directory lies outside the file data of the image's sections");
        }
        const Section& s = img.sections[tree_section];
        TreeReader reader(in, img, offset, s.Mapped() - (res_rva - s.va), tree_section);
        if (!reader.Read(root, error)) return false;
        data_in_tree_section = reader.DataInTreeSection();
    }
    {
        Node& name = Child(Child(root, type_key), Key{false, id, {}});
        Node lang;
        lang.key.id = kLangNeutral;
        lang.leaf = true;
        lang.data = data;
        name.children.clear();
        name.children.push_back(std::move(lang));
    }

    // Replace the last section when it is a resource section and nothing else:
    // last in the image and the file, the tree at its start, all data in it,
    // and nothing else pointing into it.
    bool replace = false;
    if (n > 0 && tree_section == n - 1) {
        const Section& s = img.sections.back();
        replace = s.name == kSectionName && res_rva == s.va && data_in_tree_section &&
                  s.raw_size != 0 && u64{s.raw_ptr} + s.raw_size == in.size() &&
                  (img.symbols == 0 || img.symbols < s.raw_ptr) &&
                  !(img.entry >= s.va && img.entry < s.VirtualEnd());
        for (std::size_t i = 0; replace && i + 1 < n; ++i) {
            const Section& o = img.sections[i];
            if (o.VirtualEnd() > s.va || (o.raw_size != 0 && u64{o.raw_ptr} + o.raw_size > s.raw_ptr)) {
                replace = false;
            }
        }
        for (u32 d = 0; replace && d < img.dir_count; ++d) {
            if (d == kResourceDir || d == kCertificateDir || dir_size(d) == 0) continue;
            if (dir_rva(d) < s.VirtualEnd() && u64{dir_rva(d)} + dir_size(d) > s.va) replace = false;
        }
    }
    const std::size_t slot = replace ? n - 1 : n;

    u64 first_raw = in.size();
    u64 first_va = kMaxU32;
    u64 va_end = Align(img.size_of_headers, img.section_alignment);
    for (std::size_t i = 0; i < slot; ++i) {
        const Section& s = img.sections[i];
        if (s.raw_size != 0) first_raw = std::min<u64>(first_raw, s.raw_ptr);
        first_va = std::min<u64>(first_va, s.va);
        va_end = std::max(va_end, s.VirtualEnd());
    }
    u64 headers = img.size_of_headers;
    if (!replace) {
        if (n + 1 > kMaxSections) {
            return Fail(error, "no room for another section: the Windows loader takes at most 96");
        }
        const u64 table_end = img.table + (n + 1) * kSectionHeaderSize;
        headers = std::max(headers, Align(table_end, img.file_alignment));
        if (table_end > first_raw || headers > first_raw || headers > first_va) {
            return Fail(error, "no room for another section header before the first section's data");
        }
        const auto gap = in.begin() + D(table_end - kSectionHeaderSize);
        if (std::any_of(gap, gap + D(kSectionHeaderSize), [](unsigned char c) { return c != 0; })) {
            return Fail(error, "the bytes after the section table are in use, so there is no room "
                               "for another section header");
        }
    }

    const u64 new_va = Align(va_end, img.section_alignment);
    Bytes tree;
    if (!BuildTree(root, new_va, tree, error)) return false;
    const u64 file_end = replace ? img.sections.back().raw_ptr : in.size();
    const u64 new_raw = Align(file_end, img.file_alignment);
    const u64 raw_size = Align(tree.size(), img.file_alignment);
    const u64 image_size = Align(new_va + tree.size(), img.section_alignment);
    if (image_size > kMaxU32 || new_raw + raw_size > kMaxU32) {
        return Fail(error, "the result would be too large for a PE image");
    }

    // Whatever lay past the old sections (a COFF symbol table, say) stays at its offset.
    out.reserve(Z(new_raw + raw_size));
    out.assign(in.begin(), in.begin() + D(file_end));
    out.resize(Z(new_raw), 0);
    out.insert(out.end(), tree.begin(), tree.end());
    out.resize(Z(new_raw + raw_size), 0);

    unsigned char* o = out.data();
    for (std::size_t i = 0; i < slot; ++i) {
        if (img.sections[i].name == kSectionName) {
            std::memcpy(o + img.table + i * kSectionHeaderSize, kRetiredName, 8);
        }
    }
    unsigned char* h = o + img.table + slot * kSectionHeaderSize;
    std::memset(h, 0, Z(kSectionHeaderSize));
    std::memcpy(h, kSectionName, sizeof kSectionName - 1);
    Put32(h + 8, tree.size());
    Put32(h + 12, new_va);
    Put32(h + 16, raw_size);
    Put32(h + 20, new_raw);
    Put32(h + 36, kInitializedData | kMemRead);
    Put16(o + img.pe + 6, slot + 1);

    unsigned char* opt = o + img.opt;
    u64 initialized = Get32(opt + 8);
    if (replace && (img.sections.back().characteristics & kInitializedData) != 0) {
        initialized -= std::min<u64>(initialized, img.sections.back().raw_size);
    }
    Put32(opt + 8, std::min(initialized + raw_size, kMaxU32));
    Put32(opt + 56, image_size);
    Put32(opt + 60, headers);
    Put32(o + img.dirs + 8 * kResourceDir, new_va);
    Put32(o + img.dirs + 8 * kResourceDir + 4, tree.size());
    UpdatePeChecksum(out);
    // Headers that say more than the walk above looked at (a crafted image)
    // can leave the new tree where the loader would not find it: the result
    // is what it reads back, or a refusal.
    std::vector<unsigned char> back;
    std::string why;
    if (!ReadPeResource(out, type, id, back, why) || back != data) {
        out.clear();
        return Fail(error, "the image's headers would not lead to the table as written" +
                               (why.empty() ? std::string() : " (" + why + ")"));
    }
    return true;
}

bool ReadPeResource(const std::vector<unsigned char>& image, std::u16string_view type,
                    unsigned id, std::vector<unsigned char>& data, std::string& error,
                    PeLanguages languages, bool* missing) {
    data.clear();
    error.clear();
    if (missing != nullptr) *missing = false;
    Key type_key;
    if (!MakeTypeKey(type, type_key, error)) return false;
    Image img;
    if (!ParseHeaders(image, img, error)) return false;
    const u32 res_rva = Get32(image.data() + img.dirs + 8 * kResourceDir);
    u64 offset = 0;
    std::size_t index = 0;
    if (res_rva == 0 || !MapRva(img, res_rva, 16, offset, index)) {
        if (missing != nullptr) *missing = true;
        return Fail(error, "the image has no resource directory");
    }
    const Section& s = img.sections[index];
    Node root;
    TreeReader reader(image, img, offset, s.Mapped() - (res_rva - s.va), index);
    if (!reader.Read(root, error)) return false;
    auto find = [](const Node& dir, const Key& key) -> const Node* {
        for (const Node& c : dir.children) {
            if (c.key == key) return &c;
        }
        return nullptr;
    };
    const Node* named = find(root, type_key);
    const Node* numbered = named != nullptr ? find(*named, Key{false, id, {}}) : nullptr;
    if (numbered == nullptr) {
        if (missing != nullptr) *missing = true;
        return Fail(error, "the image has no such resource");
    }
    const std::vector<Node>& langs = numbered->children;
    if (languages == PeLanguages::kNeutralOnly) {
        if (langs.size() != 1 || !langs[0].leaf || langs[0].key.id != kLangNeutral) {
            return Fail(error, "the resource is not held in exactly one, neutral, language");
        }
        data = langs[0].data;
        return true;
    }
    // FindResource asks for the neutral language first; of several others,
    // which one it takes depends on the system's languages.
    const Node* pick = langs.size() == 1 ? &langs[0] : find(*numbered, Key{false, kLangNeutral, {}});
    if (pick == nullptr || !pick->leaf) {
        return Fail(error, "the resource is held in several languages and none is neutral: "
                           "which one Windows reads depends on the system's languages");
    }
    data = pick->data;
    return true;
}

}  // namespace kxsign
