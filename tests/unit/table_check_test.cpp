// kxsign check: what it says of every kind of line, against reviewed
// expected reports kept beside the fixtures.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "profile/table_loader.h"
#include "signature/signature.h"
#include "store_entries.h"
#include "table_file.h"
#include "test_support.h"
#include "utf.h"

namespace {

std::string Joined(const std::vector<std::string>& report) {
    std::string joined;
    for (const auto& line : report) joined += line + "\n";
    return joined;
}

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
        const std::string expected = kxtest::ReadText(base + ".expected");
        // 0: one thread per hardware thread.
        for (unsigned threads : {0u, 1u, 2u, 7u, 64u}) {
            SCOPED_TRACE(threads);
            std::vector<std::string> report;
            EXPECT_EQ(kxsign::CheckTable(table, kxtest::TestPublicKey(), report, {threads, {}}),
                      c.clean);
            EXPECT_EQ(Joined(report), expected);
        }
    }
}

// A table of a few hundred lines mixing every kind that depends on order:
// keys stored once and found again, keys whose first lines fail before one
// verifies, bad signatures, and lines that are never verified. Its report
// is made beside it, and every thread count must give exactly that.
struct GeneratedTable {
    std::u16string text;
    std::string report;
    std::size_t signatures = 0;  // lines whose signature is verified
};

GeneratedTable Generate(int rounds) {
    GeneratedTable t;
    std::size_t number = 0, stored = 0, skipped = 0;
    auto add = [&](const std::u16string& line, const std::string& says) {
        t.text += line + u"\r\n";
        t.report += "line " + std::to_string(++number) + ": " + says + "\n";
    };
    auto line_of = [](std::size_t n) { return std::to_string(n); };
    std::vector<std::pair<std::u16string, std::size_t>> kept;  // key, line stored
    for (int i = 0; i < rounds; ++i) {
        const std::string id = std::to_string(i);
        const std::u16string uid(id.begin(), id.end());
        const std::u16string value = u"value " + uid;
        const std::string good = kxtest::Sign(value);
        std::string bad = good;
        const auto flip = static_cast<std::size_t>(i) % 256;
        bad[flip] = bad[flip] == '0' ? '1' : '0';
        const std::u16string ugood(good.begin(), good.end()), ubad(bad.begin(), bad.end());
        switch ((i * 5 + i / 7) % 6) {
            case 0:  // stored at once
                add(u"k" + uid + u"=" + value + u"," + ugood, "stored as key \"k" + id + "\"");
                kept.emplace_back(u"k" + uid, number);
                ++stored;
                ++t.signatures;
                break;
            case 1:  // two failures, then the line that claims the key, then a copy
                add(u"r" + uid + u"=" + value + u"," + ubad,
                    "skipped: the signature does not verify with this public key");
                add(u"r" + uid + u"=" + value + u"," + ugood.substr(0, 254),
                    "skipped: the signature has 254 digits, not 256");
                add(u"r" + uid + u"=" + value + u"," + ugood, "stored as key \"r" + id + "\"");
                add(u"r" + uid + u"=" + value + u"," + ugood,
                    "skipped: key \"r" + id + "\" already stored by line " + line_of(number));
                stored += 1;
                skipped += 3;
                t.signatures += 4;
                break;
            case 2:  // a key stored earlier, here with a good and a bad signature
                if (!kept.empty()) {
                    const auto& [key, at] = kept[static_cast<std::size_t>(i) % kept.size()];
                    for (const std::u16string* sig : {&ugood, &ubad}) {
                        add(key + u"=" + value + u"," + *sig,
                            "skipped: key \"" + std::string(key.begin(), key.end()) +
                                "\" already stored by line " + line_of(at));
                        ++skipped;
                        ++t.signatures;
                    }
                }
                break;
            case 3:  // a bad signature for a key that stays free
                add(u"b" + uid + u"=" + value + u"," + ubad,
                    "skipped: the signature does not verify with this public key");
                ++skipped;
                ++t.signatures;
                break;
            case 4:  // an empty value: verified lines around it are not
                add(u"e" + uid + u"=" + std::u16string(1, u'\0') + u"x," + ugood,
                    "skipped: the value is empty, and an empty value never verifies");
                ++skipped;
                ++t.signatures;
                break;
            default:  // never verified
                add(u"", "blank");
                add(u"m" + uid + u"=" + value, "skipped: malformed: needs a value, \",\" and a "
                                                 "signature after the \"=\"");
                ++skipped;
                break;
        }
    }
    t.report += std::to_string(stored) + " stored, " + std::to_string(skipped) + " skipped\n";
    return t;
}

TEST(TableCheckTest, EveryThreadCountGivesTheReportOfOne) {
    kx::RegisterCrypto();
    const GeneratedTable generated = Generate(160);
    const std::vector<unsigned char> table = kxtest::Utf16le(generated.text);
    std::vector<std::string> one;
    EXPECT_FALSE(kxsign::CheckTable(table, kxtest::TestPublicKey(), one, {1, {}}));
    EXPECT_EQ(Joined(one), generated.report);
    for (unsigned threads : {0u, 2u, 3u, 7u, 16u, 64u}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> report;
        EXPECT_FALSE(kxsign::CheckTable(table, kxtest::TestPublicKey(), report, {threads, {}}));
        EXPECT_EQ(report, one);
    }
}

// Progress counts the signatures verified, never goes back, and ends with
// all of them, on one thread or many.
TEST(TableCheckTest, ProgressCountsTheSignaturesVerified) {
    kx::RegisterCrypto();
    const GeneratedTable generated = Generate(40);
    const std::vector<unsigned char> table = kxtest::Utf16le(generated.text);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::pair<std::size_t, std::size_t>> calls;
        const kxsign::Progress progress = [&](std::size_t done, std::size_t total) {
            calls.emplace_back(done, total);
        };
        std::vector<std::string> report;
        kxsign::CheckTable(table, kxtest::TestPublicKey(), report, {threads, progress});
        EXPECT_EQ(Joined(report), generated.report);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), std::make_pair(generated.signatures, generated.signatures));
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, generated.signatures);
            EXPECT_LE(calls[i].first, calls[i].second);
            if (i > 0) {
                EXPECT_LE(calls[i - 1].first, calls[i].first);
            }
        }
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

// What check says is stored is what the library's loader stores, key for
// key: on the fixtures, and on signatures followed by U+0000 and text of
// every length around the loader's limit of 1024 digits (it tries a
// signature whole, then up to its first U+0000 within that limit).
TEST(TableCheckTest, StoresWhatTheLoaderStores) {
    kx::RegisterCrypto();
    std::vector<std::u16string> tables;
    tables.push_back(kxtest::ExpandSignaturesUtf8(
        kxtest::ReadText(kxtest::DataPath("check/every-line.txt"))));
    const std::string hex = kxtest::Sign(u"v");
    const std::u16string sig(hex.begin(), hex.end());
    std::u16string tails;
    for (std::size_t tail : {0u, 1u, 766u, 767u, 768u, 769u, 1000u, 3000u}) {
        const std::string key = "t" + std::to_string(tail);
        tails += std::u16string(key.begin(), key.end()) + u"=v," + sig + u'\0' +
                 std::u16string(tail, u'7') + u"\r\n";
    }
    tails += u"lead=v," + std::u16string(1, u'\0') + sig + u"\r\n";
    tails += u"inner=v," + sig.substr(0, 100) + u'\0' + sig.substr(100) + u"\r\n";
    tails += u"spaced=v," + sig + u" " + u'\0' + u"x\r\n";
    tails += u"far=v," + sig + std::u16string(800, u'0') + u'\0' + u"\r\n";
    tables.push_back(tails);
    static const std::regex kStored("line [0-9]+: stored as key \"(.*?)\"(?: \\(.*)?");
    for (const std::u16string& text : tables) {
        const std::vector<unsigned char> table = kxtest::Utf16le(text);
        std::vector<std::string> report;
        kxsign::CheckTable(table, kxtest::TestPublicKey(), report);
        std::set<std::string> said;
        for (const std::string& line : report) {
            std::smatch m;
            if (std::regex_match(line, m, kStored)) said.insert(m[1]);
        }
        kx::ProfileStore store;
        kx::ParseProfileTable(table.data(), table.size(), store);
        std::set<std::string> stored;
        for (const auto& [key, value] : kxtest::EntriesOf(store)) {
            stored.insert(kxsign::Printable(key));
        }
        EXPECT_GE(stored.size(), 5u);
        EXPECT_EQ(said, stored);
    }
}

}  // namespace
