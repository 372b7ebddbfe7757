// kxsign check on fallback files: what the library serves for each key,
// read by the library's own INI reader.
#include <gtest/gtest.h>

#include "fallback_check.h"
#include "profile/signature.h"
#include "test_support.h"
#include "utf.h"

namespace {

TEST(FallbackCheckTest, ReportsWhatTheLibraryServesForEachKey) {
    kx::RegisterCrypto();
    kxtest::TempDir dir;
    const std::string path = dir / "kxprofile_r.data";
    // One entry the library's 2048-unit read cuts short.
    const std::string text = kxtest::ReadText(kxtest::DataPath("check/fallback.txt")) +
                             "[kxprofile_r]\n";
    std::string file = kxsign::Utf16ToUtf8(kxtest::ExpandSignaturesUtf8(text));
    const std::string long_value(1900, 'x');
    file.insert(file.find("[other]"),
                "long=" + long_value + "," + kxtest::Sign(std::u16string(1900, u'x')) + "\n");
    kxtest::WriteText(path, file);
    ASSERT_TRUE(kxsign::LooksLikeFallbackFile(kxtest::ReadBytes(path)));
    std::vector<std::string> report;
    EXPECT_FALSE(kxsign::CheckFallbackFile(path, kxtest::TestPublicKey(), report));
    std::string joined;
    for (const auto& line : report) joined += line + "\n";
    EXPECT_EQ(joined, kxtest::ReadText(kxtest::DataPath("check/fallback.expected")));
}

TEST(FallbackCheckTest, TellsFallbackFilesFromTables) {
    struct Case {
        std::vector<unsigned char> bytes;
        bool fallback;
    } cases[] = {
        {{0xFF, 0xFE, '[', 0}, true},
        {{0xEF, 0xBB, 0xBF, 'k'}, true},
        {{' ', '\n', '[', 'k', ']'}, true},
        {{'[', 0, 'k', 0}, false},  // a UTF-16LE table whose first key starts with "["
        {kxtest::Utf16le(u"k=v,0"), false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(kxsign::LooksLikeFallbackFile(c.bytes), c.fallback);
}

}  // namespace
