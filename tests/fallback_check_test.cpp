// kxsign check on fallback files: what the library serves for each key,
// read by the library's own INI reader.
#include <gtest/gtest.h>

#include "fallback_check.h"
#include "profile/signature.h"
#include "test_support.h"
#include "utf.h"

namespace {

// Ends every line with "\n", the last one too, so that a report compares directly with the text of
// an expected file.
std::string Joined(const std::vector<std::string>& report) {
    std::string joined;
    for (const auto& line : report) joined += line + "\n";
    return joined;
}

TEST(FallbackCheckTest, ReportsWhatTheLibraryServesForEachKey) {
    kx::RegisterCrypto();
    kxtest::TempDir dir;
    const std::string path = dir / "kxprofile_r.data";
    // One entry the library's 2048-unit read cuts short.
    const std::string text = kxtest::ReadText(kxtest::DataPath("check/fallback.txt")) +
                             "[kxprofile_r]\n";
    std::string file = kxsign::Utf16ToUtf8(kxtest::ExpandSignaturesUtf8(text));
    // The value's 1900 units, a comma and 256 hex digits make 2157, more than the 2048-unit read
    // holds. The value itself fits; the cut falls within the signature.
    const std::string long_value(1900, 'x');
    // Placed just before "[other]", so the entry belongs to the section above it. The check data
    // must hold that header: without it find gives npos and insert throws.
    file.insert(file.find("[other]"),
                "long=" + long_value + "," + kxtest::Sign(std::u16string(1900, u'x')) + "\n");
    kxtest::WriteText(path, file);
    ASSERT_TRUE(kxsign::LooksLikeFallbackFile(kxtest::ReadBytes(path)));
    const std::string expected = kxtest::ReadText(kxtest::DataPath("check/fallback.expected"));
    // 0: one thread per hardware thread.
    for (unsigned threads : {0u, 1u, 2u, 7u, 64u}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> report;
        // 65001 is the code page number of UTF-8, the encoding the file was written in.
        EXPECT_FALSE(kxsign::CheckFallbackFile(path, kxtest::TestPublicKey(), report,
                                               {threads, {}}, 65001));
        EXPECT_EQ(Joined(report), expected);
    }
}

// A few hundred entries in which what a key serves depends on the entries
// before it: keys repeated in another case, good and bad signatures, keys
// without values. Every thread count gives the report made beside it.
TEST(FallbackCheckTest, EveryThreadCountGivesTheReportOfOne) {
    kx::RegisterCrypto();
    kxtest::TempDir dir;
    const std::string path = dir / "kxprofile_r.data";
    std::string file = "[kxprofile_r]\n";
    std::string expected = "no byte-order mark: read in code page 1252, as asked\n";
    std::size_t line = 1, served = 0, skipped = 0;
    std::vector<std::pair<std::string, std::size_t>> first;  // served keys, their lines
    for (int i = 0; i < 240; ++i) {
        const std::string id = std::to_string(i), value = "value " + id;
        std::string sig = kxtest::Sign(std::u16string(value.begin(), value.end()));
        const std::string where = "line " + std::to_string(++line) + ": key \"";
        // Since 5 leaves 1 when divided by 4, the kinds run 0, 1, 2, 3 in turn, and i / 7 shifts
        // the run by one more at every seventh entry. For i = 6 the sum is 30, kind 2; for i = 7
        // it is 36, kind 0. The mix therefore does not fall into a plain period of four.
        switch ((i * 5 + i / 7) % 4) {
            case 0:
                file += "k" + id + "=" + value + "," + sig + "\n";
                expected += where + "k" + id + "\": served: \"" + value + "\"\n";
                ++served;
                // Kept with its line number, because a later upper-case repeat must be reported
                // against this line.
                first.emplace_back("k" + id, line);
                break;
            case 1:
                {
                    // The changed digit moves along the signature with i. It always gets another
                    // value and stays a hex digit, so the text still decodes and it is the RSA
                    // check that has to refuse it.
                    const auto at = static_cast<std::size_t>(i) % 256;
                    sig[at] = sig[at] == '0' ? '1' : '0';
                }
                file += "b" + id + "=" + value + "," + sig + "\n";
                expected += where + "b" + id +
                            "\": skipped: the signature does not verify with this public key\n";
                ++skipped;
                break;
            case 2:  // an earlier served key in upper case hides behind it
                if (first.empty()) {
                    --line;
                    break;
                }
                {
                    const auto& [key, at] = first[static_cast<std::size_t>(i) % first.size()];
                    const std::string upper = "K" + key.substr(1);
                    file += upper + "=" + value + "," + sig + "\n";
                    expected += where + upper +
                                "\": skipped: never read: the INI reader finds the key of line " +
                                std::to_string(at) + " first (it ignores ASCII case)\n";
                    ++skipped;
                }
                break;
            default:
                file += "n" + id + "\n";
                expected += where + "n" + id + "\": skipped: no \"=\": the key has no value\n";
                ++skipped;
                break;
        }
    }
    expected += std::to_string(served) + " served, " + std::to_string(skipped) + " skipped\n";
    kxtest::WriteText(path, file);
    for (unsigned threads : {1u, 0u, 3u, 16u, 64u}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> report;
        // False is expected although many entries are served, as others in the file are skipped.
        EXPECT_FALSE(kxsign::CheckFallbackFile(path, kxtest::TestPublicKey(), report,
                                               {threads, {}}, 1252));
        // The expected text was built in file order, so threads that finish out of turn must not
        // reorder the report or change which key counts as first.
        EXPECT_EQ(Joined(report), expected);
    }
}

// The decision rests on the leading bytes alone. A byte-order mark, or a "[" after whitespace,
// tells a fallback file, but a "[" followed by a zero byte is UTF-16LE without a mark, as tables
// are stored. Empty content is not taken for a fallback file.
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
