// Finding the library's own file through the memory map (Linux): a line is
// read whole or not at all, and a file that cannot be known for sure gives
// no table rather than another file's, or none that lets the fallback file
// answer.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "elf_embed.h"
#include "platform/elf_resource.h"
#include "platform/posix_module_file.h"
#include "test_support.h"

namespace {

namespace posix = kx::platform::posix;
using kx::platform::Resource;

// "START-END PERMS OFFSET MAJ:MIN INODE   PATH" as the kernel writes it.
std::string MapsLine(unsigned long start, unsigned long offset, const std::string& device,
                     unsigned long inode, const std::string& path) {
    char head[128];
    std::snprintf(head, sizeof head, "%lx-%lx r--p %08lx %s %lu", start, start + 0x1000, offset,
                  device.c_str(), inode);
    std::string line = head;
    if (!path.empty()) line += std::string(73 > line.size() ? 73 - line.size() : 1, ' ') + path;
    return line + "\n";
}

// A path for a line of MapsLine whose tail, past what one read of the
// line buffer takes, reads as a line of its own naming `base` and `other`:
// the cut falls among spaces, which the fields' parsing skips.
std::string LongPathForging(unsigned long base, const std::string& other) {
    const std::size_t cut = posix::kMapsLineBytes - 1 - 73;  // where in the path
    std::string path = "/tmp";
    while (path.size() + 201 < cut - 50) path += "/" + std::string(200, 'd');
    path += "/" + std::string(cut - 50 - path.size() - 1, 'd');
    std::string forged = MapsLine(base, 0, "08:01", 4242, other);
    forged = forged.substr(0, forged.find('/'));
    return path + "/" + std::string(100, ' ') + forged + other;
}

TEST(ModuleFileTest, FindsTheLineOfTheBaseAddressReadWhole) {
    const unsigned long base = 0x7f0000010000;
    const std::string lib = MapsLine(base, 0, "fd:02", 1234, "/usr/lib/libkxprofile.so");
    const std::string forged = MapsLine(0x7e0000000000, 0, "08:01", 99,
                                        LongPathForging(base, "/tmp/other.so"));
    ASSERT_GT(forged.size(), posix::kMapsLineBytes);
    // The tail that a second read of the line buffer would take.
    const std::string tail = forged.substr(posix::kMapsLineBytes - 1);
    ASSERT_EQ(tail.find_first_not_of(' '), tail.find("7f0000010000-"));
    ASSERT_NE(tail.find(" /tmp/other.so\n"), std::string::npos);
    struct Case {
        const char* name;
        std::string maps;
        posix::Mapping expected;
        std::string path = "";
    } cases[] = {
        {"the module's line", MapsLine(0x400000, 0, "fd:02", 1, "/usr/bin/host") + lib,
         posix::Mapping::kFound, "/usr/lib/libkxprofile.so"},
        {"a later mapping of the file at another offset",
         MapsLine(base, 0x1000, "fd:02", 1234, "/usr/lib/libkxprofile.so"),
         posix::Mapping::kNotFound},
        {"another base", MapsLine(base + 0x1000, 0, "fd:02", 1234, "/usr/lib/libkxprofile.so"),
         posix::Mapping::kNotFound},
        {"an anonymous mapping", MapsLine(base, 0, "00:00", 0, ""), posix::Mapping::kNotFound},
        {"not a file", MapsLine(base, 0, "00:00", 0, "[heap]"), posix::Mapping::kNotFound},
        {"spaces that end the path are part of it",
         MapsLine(base, 0, "fd:02", 1234, "/usr/lib/lib.so  "), posix::Mapping::kFound,
         "/usr/lib/lib.so  "},
        {"no line end after the last line", lib.substr(0, lib.size() - 1),
         posix::Mapping::kFound, "/usr/lib/libkxprofile.so"},
        {"the tail of a long line is not read as a line", forged, posix::Mapping::kNotFound},
        {"the tail of a long line is skipped, the real line found", forged + lib,
         posix::Mapping::kFound, "/usr/lib/libkxprofile.so"},
        {"the module's own line too long to read whole",
         MapsLine(base, 0, "fd:02", 1234, "/" + std::string(posix::kMapsLineBytes, 'x')),
         posix::Mapping::kUnsure},
        {"empty", "", posix::Mapping::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* maps = fmemopen(const_cast<char*>(c.maps.data()), c.maps.size(), "r");
        if (c.maps.empty()) maps = std::fopen("/dev/null", "r");
        ASSERT_NE(maps, nullptr);
        posix::MappedFile file;
        EXPECT_EQ(posix::FindMapping(maps, base, file), c.expected);
        std::fclose(maps);
        if (c.expected == posix::Mapping::kFound) {
            EXPECT_EQ(file.path, c.path);
            EXPECT_EQ(file.device, makedev(0xfd, 2));
            EXPECT_EQ(file.inode, 1234u);
        }
    }
    posix::MappedFile file;
    EXPECT_EQ(posix::FindMapping(nullptr, base, file), posix::Mapping::kUnsure);
}

TEST(ModuleFileTest, ResourceIsReadOnlyFromTheFileKnownForSure) {
    void* handle = dlopen(KX_TEST_SHARED_OBJECT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(handle, "kx_probe"), &info), 0);
    const void* base = info.dli_fbase;
    struct stat st {};
    ASSERT_EQ(stat(KX_TEST_SHARED_OBJECT, &st), 0);
    char device[16];
    std::snprintf(device, sizeof device, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    const auto start = reinterpret_cast<unsigned long>(base);

    kxtest::TempDir dir;
    kxtest::WriteText(dir / "right", MapsLine(start, 0, device, st.st_ino, KX_TEST_SHARED_OBJECT));
    kxtest::WriteText(dir / "other-inode",
                      MapsLine(start, 0, device, st.st_ino + 1, KX_TEST_SHARED_OBJECT));
    kxtest::WriteText(dir / "not-listed", MapsLine(start + 0x1000, 0, device, st.st_ino,
                                                   KX_TEST_SHARED_OBJECT));
    struct Case {
        const char* name;
        std::string maps;
        const void* module;
        Resource expected;
    } cases[] = {
        // The probe library carries no table: known for sure, it is missing.
        {"the process's own map", "/proc/self/maps", base, Resource::kMissing},
        {"a map naming the file with its device and inode", dir / "right", base,
         Resource::kMissing},
        {"the file at that path is another one", dir / "other-inode", base,
         Resource::kUnreadable},
        {"the map does not list the module", dir / "not-listed", base, Resource::kUnreadable},
        {"the map cannot be read", dir / "none", base, Resource::kUnreadable},
        {"no module", "/proc/self/maps", nullptr, Resource::kUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::platform::ResourceBytes out;
        EXPECT_EQ(posix::LoadResourceOfMappedModule(c.maps.c_str(), c.module, u"KXDATA", 2012, out),
                  c.expected);
        EXPECT_EQ(out.size(), 0u);
        EXPECT_EQ(out.file, -1);
    }
    dlclose(handle);
}

bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

std::vector<unsigned char> ReadAll(const kx::platform::ResourceBytes& out, std::size_t piece) {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> buffer(piece);
    for (std::uint64_t at = 0;;) {
        const std::size_t n = kx::platform::ReadResource(out, at, buffer.data(), buffer.size());
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        at += n;
    }
}

// A table the library carries is read from the library's own file, at
// whatever offset the section starts in it, through a descriptor that goes
// with the bytes: nothing is mapped, so a file changed or cut short under
// the reader can give other bytes or fewer, never a fault.
TEST(ModuleFileTest, ACarriedResourceIsReadFromTheFileThroughADescriptorOfItsOwn) {
    const std::vector<unsigned char> probe = kxtest::ReadBytes(KX_TEST_SHARED_OBJECT);
    for (const std::size_t size : {std::size_t{1}, std::size_t{4097}, std::size_t{300001}}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> table(size);
        for (std::size_t i = 0; i < size; ++i) table[i] = static_cast<unsigned char>(i * 7 + 3);
        std::vector<unsigned char> image;
        std::string error;
        ASSERT_TRUE(kxsign::EmbedElfSection(
            probe, kx::platform::ElfResourceSectionName(u"KXDATA", 2012), table, image, error))
            << error;
        kxtest::TempDir dir;
        const std::string path = dir / ("probe-" + std::to_string(size) + ".so");
        kxtest::WriteBytes(path, image);
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        Dl_info info{};
        ASSERT_NE(dladdr(dlsym(handle, "kx_probe"), &info), 0);

        int fd = -1;
        {
            kx::platform::ResourceBytes out;
            ASSERT_EQ(posix::LoadResourceOfMappedModule("/proc/self/maps", info.dli_fbase,
                                                        u"KXDATA", 2012, out),
                      Resource::kFound);
            ASSERT_EQ(out.size(), size);
            EXPECT_TRUE(out.copy.empty());
            fd = out.file;
            EXPECT_TRUE(IsOpen(fd));
            for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, size + 10}) {
                EXPECT_EQ(ReadAll(out, piece), table) << "read in pieces of " << piece;
            }
            // Past the end nothing is read.
            unsigned char byte = 0;
            EXPECT_EQ(kx::platform::ReadResource(out, size, &byte, 1), 0u);

            // The file cut inside the table: the bytes end where it ends.
            const std::size_t kept = size / 2;
            const std::uint64_t cut_at = out.file_offset + kept;
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut_at)), 0);
            const std::vector<unsigned char> left = ReadAll(out, 4096);
            EXPECT_EQ(left, std::vector<unsigned char>(table.begin(),
                                                       table.begin() + static_cast<std::ptrdiff_t>(kept)));
        }
        EXPECT_FALSE(IsOpen(fd)) << "the descriptor outlived the bytes";
        dlclose(handle);
    }
}

}  // namespace
