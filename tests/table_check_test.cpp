// kxsign check: what it says of every kind of line, against reviewed
// expected reports kept beside the fixtures.
#include <gtest/gtest.h>

#include "profile/signature.h"
#include "table_file.h"
#include "test_support.h"
#include "utf.h"

namespace {

TEST(TableCheckTest, ReportsWhatTheLibraryDoesWithEachLine) {
    kx::RegisterCrypto();
    struct Case {
        const char* fixture;
        bool clean;
    } cases[] = {{"every-line", false}, {"cr-only", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string base = kxtest::DataPath(std::string("check/") + c.fixture);
        const std::vector<unsigned char> table = kxtest::Utf16le(kxtest::ExpandSignaturesUtf8(kxtest::ReadText(base + ".txt")));
        std::vector<std::string> report;
        EXPECT_EQ(kxsign::CheckTable(table, kxtest::TestPublicKey(), report), c.clean);
        std::string joined;
        for (const auto& line : report) joined += line + "\n";
        EXPECT_EQ(joined, kxtest::ReadText(base + ".expected"));
    }
}

TEST(TableCheckTest, CleanTableAndOddLength) {
    kx::RegisterCrypto();
    std::vector<unsigned char> table = kxtest::Utf16le(kxtest::ExpandSignaturesUtf8("a=1,$1\r\nb=2,$2\r\n"));
    std::vector<std::string> report;
    EXPECT_TRUE(kxsign::CheckTable(table, kxtest::TestPublicKey(), report));
    EXPECT_EQ(report, (std::vector<std::string>{"line 1: stored as key \"a\"",
                                                "line 2: stored as key \"b\"", "2 stored, 0 skipped"}));
    table.push_back(0x41);
    EXPECT_TRUE(kxsign::CheckTable(table, kxtest::TestPublicKey(), report));
    EXPECT_EQ(report.at(2), "note: the table has an odd number of bytes; the last byte is ignored");
}

}  // namespace
