// kxsign's rule for symbolic links and junctions on Windows, through the
// seam that stands for the file system: Wine makes no reparse points (its
// CreateSymbolicLinkW succeeds and makes nothing), so each case's links are
// a table the walk is handed. The last cases run the writers themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "files.h"
#include "output_file.h"
#include "reparse_points_win32.h"

// After output_file.h, whose ReplaceFile windows.h would rename.
#include <windows.h>
#undef ReplaceFile

namespace {

// Every path exists and is a plain file or folder, except these.
std::map<std::wstring, kxsign::ReparsePoint> g_links;

bool FakeLookUp(const std::wstring& path, kxsign::ReparsePoint& point) {
    const auto found = g_links.find(path);
    point = found == g_links.end() ? kxsign::ReparsePoint{} : found->second;
    return true;
}

class ReparsePoints : public ::testing::Test {
protected:
    void SetUp() override {
        g_links.clear();
        saved_ = kxsign::g_reparse_lookup;
        kxsign::g_reparse_lookup = FakeLookUp;
    }
    void TearDown() override { kxsign::g_reparse_lookup = saved_; }
    static void Own(const std::wstring& link, const std::wstring& target) { g_links[link] = {true, true, target}; }
    static void Plant(const std::wstring& link, const std::wstring& target) { g_links[link] = {true, false, target}; }
    kxsign::ReparseLookup saved_ = nullptr;
};

TEST_F(ReparsePoints, ALinkOfAnotherUserAnywhereOnTheWayIsRefused) {
    Own(L"C:\\f\\own.bin", L"C:\\f\\real.bin");
    Plant(L"C:\\f\\planted.bin", L"C:\\victim\\keys");
    Plant(L"C:\\shared\\keys", L"C:\\victim");                 // a junction
    Own(L"C:\\f\\mine.bin", L"C:\\f\\planted.bin");            // a chain
    Own(L"C:\\f\\rel.bin", L"..\\f\\planted.bin");             // relative
    Own(L"C:\\f\\j", L"C:\\shared");                           // own junction, then a planted one
    Own(L"C:\\f\\loop1", L"C:\\f\\loop2");
    Own(L"C:\\f\\loop2", L"C:\\f\\loop1");
    Own(L"C:\\f\\deep", L"\\??\\C:\\f\\own.bin");
    const struct {
        const wchar_t* path;
        bool follow_last;
        const char* refused;  // what the one line says, or null
    } cases[] = {
        {L"C:\\f\\plain.bin", true, nullptr},
        {L"C:\\f\\own.bin", true, nullptr},
        {L"C:\\f\\deep", true, nullptr},
        {L"C:\\f\\planted.bin", true, "C:\\f\\planted.bin: a symbolic link or junction of another user"},
        {L"C:\\f\\planted.bin", false, nullptr},  // keygen: the last name is never followed
        {L"C:\\shared\\keys\\authorized_keys", true, "leads through C:\\shared\\keys, a symbolic link"},
        {L"C:\\shared\\keys\\k", false, "leads through C:\\shared\\keys, a symbolic link"},
        {L"C:\\f\\mine.bin", true, "leads through C:\\f\\planted.bin, a symbolic link"},
        {L"C:\\f\\rel.bin", true, "leads through C:\\f\\planted.bin, a symbolic link"},
        {L"C:\\f\\j\\keys\\x", true, "leads through C:\\shared\\keys, a symbolic link"},
        {L"C:/f/./x/../planted.bin", true, "leads through C:\\f\\planted.bin, a symbolic link"},
        {L"C:\\f\\loop1", true, "more than 63 links"},
    };
    for (const auto& c : cases) {
        const std::string shown = std::filesystem::path(c.path).u8string();
        SCOPED_TRACE(shown + (c.follow_last ? "" : " (last name not followed)"));
        std::string error;
        const bool ok = kxsign::CheckReparsePoints(shown, c.path, c.follow_last, error);
        EXPECT_EQ(ok, c.refused == nullptr) << error;
        if (c.refused != nullptr) {
            EXPECT_EQ(error.rfind(shown + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.refused), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

// The writers ask the check first: a planted link leaves its target as it
// was, and keygen makes no file in a folder reached through one.
TEST_F(ReparsePoints, TheWritersRefuseAPlantedLinkAndWriteNothing) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kxreparse-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir / "victim");
    std::ofstream(dir / "victim" / "keys") << "the victim's";
    const std::wstring link = (dir / "out.bin").wstring(), folder = (dir / "keys").wstring();
    Plant(std::filesystem::path(link).lexically_normal().wstring(), (dir / "victim" / "keys").wstring());
    Plant(std::filesystem::path(folder).lexically_normal().wstring(), (dir / "victim").wstring());
    std::string error;
    EXPECT_FALSE(kxsign::ReplaceFile((dir / "out.bin").u8string(), {'n', 'e', 'w'}, kxsign::OutputKind::kData, error));
    EXPECT_NE(error.find("a symbolic link or junction of another user"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(kxsign::WriteNewFile((dir / "keys" / "k").u8string(),
                                      reinterpret_cast<const unsigned char*>("k"), 1, true, error));
    EXPECT_NE(error.find("leads through"), std::string::npos) << error;
    std::ifstream in(dir / "victim" / "keys");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the victim's");
    in.close();
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename() != "victim";
    EXPECT_EQ(entries, 0u);
    // Without the planted links the same calls write.
    g_links.clear();
    EXPECT_TRUE(kxsign::ReplaceFile((dir / "out.bin").u8string(), {'n', 'e', 'w'}, kxsign::OutputKind::kData, error))
        << error;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
