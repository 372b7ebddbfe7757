// The library's own file changed or cut short by another process while a
// host's first query loads the table from it: a value is handed out only
// as it was verified, and the host never faults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "elf_embed.h"
#include "platform/elf_resource.h"
#include "test_support.h"
#include "utf.h"

namespace {

constexpr std::size_t kFillerLines = 20000;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The host's line for the signed value, as profile_host prints it.
std::string Hello() { return "10 " + kxsign::HexUnits(u"hello", ',') + "\n"; }

// A table of many lines that verify, the line of "greeting" last, so that
// its bytes are read late in the set-up.
std::vector<unsigned char> LongTable() {
    const std::string filler = kxtest::Sign(u"filler");
    std::u16string text;
    for (std::size_t i = 0; i < kFillerLines; ++i) {
        std::u16string line = u"k" + Wide(std::to_string(i)) + u"=filler,";
        text += line;
        text += Wide(filler);
        text += u"\r\n";
    }
    text += u"greeting=hello,";
    text += Wide(kxtest::Sign(u"hello"));
    text += u"\r\n";
    return kxtest::Utf16le(text);
}

struct Library {
    std::string host;
    std::string path;
    std::uint64_t table_at = 0;  // where the table starts in the file
    std::uint64_t value_at = 0;  // where "hello" of the last line lies
};

Library MakeLibrary(const kxtest::TempDir& dir) {
    const std::vector<unsigned char> table = LongTable();
    std::vector<unsigned char> image;
    std::string error;
    EXPECT_TRUE(kxsign::EmbedElfSection(kxtest::ReadBytes(KX_TEST_LIBRARY),
                                        kx::platform::ElfResourceSectionName(u"KXDATA", 2012),
                                        table, image, error))
        << error;
    Library library;
    library.host = dir / "host";
    library.path = dir / "libkxprofile.so";
    std::filesystem::copy_file(kxtest::BinPath("profile_host"), library.host);
    kxtest::WriteBytes(library.path, image);
    const auto found = std::search(image.begin(), image.end(), table.begin(), table.end());
    EXPECT_NE(found, image.end());
    library.table_at = static_cast<std::uint64_t>(found - image.begin());
    const std::vector<unsigned char> hello = kxtest::Utf16le(u"greeting=hello");
    const auto last = std::find_end(image.begin(), image.end(), hello.begin(), hello.end());
    library.value_at = static_cast<std::uint64_t>(last - image.begin()) + 2 * 9;
    return library;
}

kxtest::RunResult Query(const Library& library) {
    return kxtest::RunProgram({library.host, library.path, "greeting"});
}

// Another process writes "HACKD" over the signed "hello" and back again,
// as fast as it can, while the host loads the table: the host hands out
// "hello" (a copy taken while it was there) or nothing, never the text
// that was not signed.
TEST(LibraryFileChangeTest, AValueChangedDuringTheSetUpIsNeverHandedOutUnverified) {
    kxtest::TempDir dir;
    const Library library = MakeLibrary(dir);
    const std::string hello = Hello();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const int fd = open(library.path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::vector<unsigned char> texts[] = {kxtest::Utf16le(u"HACKD"),
                                                        kxtest::Utf16le(u"hello")};
            for (std::size_t i = 0; !done.load(); ++i) {
                const std::vector<unsigned char>& text = texts[i % 2];
                ASSERT_EQ(pwrite(fd, text.data(), text.size(), static_cast<off_t>(library.value_at)),
                          static_cast<ssize_t>(text.size()));
            }
            const std::vector<unsigned char>& original = texts[1];
            pwrite(fd, original.data(), original.size(), static_cast<off_t>(library.value_at));
            close(fd);
        });
        const kxtest::RunResult r = Query(library);
        done = true;
        writer.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == hello || r.out == "0\n") << r.out;
    }
    // Left alone, the file serves the value.
    EXPECT_EQ(Query(library).out, hello);
}

// The file cut short inside the table while the host loads it: the lines
// past the cut are not there, and the host goes on.
TEST(LibraryFileChangeTest, AFileCutShortDuringTheSetUpNeverFaultsTheHost) {
    for (const int delay_ms : {0, 20, 80}) {
        SCOPED_TRACE(delay_ms);
        kxtest::TempDir dir;
        const Library library = MakeLibrary(dir);
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            ASSERT_EQ(truncate(library.path.c_str(),
                               static_cast<off_t>(library.table_at + (library.value_at -
                                                                      library.table_at) / 2)),
                      0);
        });
        const kxtest::RunResult r = Query(library);
        cutter.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == Hello() || r.out == "0\n") << r.out;
    }
}

}  // namespace
