// kxsign check on fallback files: what the library serves for each key,
// read by the library's own INI reader, in the code page a host reads it in.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <random>

#include "fallback_check.h"
#include "platform/platform.h"
#include "platform/posix_ini.h"
#include "signature/signature.h"
#include "test_support.h"
#include "utf.h"

namespace {

namespace platform = kx::platform;

// Makes `name` the calling thread's LC_CTYPE locale while it lives.
class ThreadLocale {
public:
    explicit ThreadLocale(const char* name)
        : locale_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) {
        if (ok()) previous_ = uselocale(locale_);
    }
    ~ThreadLocale() {
        if (!ok()) return;
        uselocale(previous_);
        freelocale(locale_);
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;
    bool ok() const { return locale_ != static_cast<locale_t>(0); }

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(0);
};

struct PageLocale {
    unsigned number;
    const char* locale;  // a test locale whose character set it is
};
const PageLocale kPageLocales[] = {{1252, "en_US.CP1252"}, {1251, "ru_RU.CP1251"},
                                   {932, "ja_JP.WINDOWS-31J"}, {936, "zh_CN.GBK"},
                                   {65001, "C.UTF-8"}, {20127, "C"}};

platform::AnsiCodePage Numbered(unsigned number) {
    platform::AnsiCodePage page{};
    EXPECT_TRUE(platform::AnsiCodePageNumbered(number, page)) << number;
    return page;
}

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
    const std::string long_value(1900, 'x');
    file.insert(file.find("[other]"),
                "long=" + long_value + "," + kxtest::Sign(std::u16string(1900, u'x')) + "\n");
    kxtest::WriteText(path, file);
    ASSERT_TRUE(kxsign::LooksLikeFallbackFile(kxtest::ReadBytes(path)));
    const std::string expected = kxtest::ReadText(kxtest::DataPath("check/fallback.expected"));
    // 0: one thread per hardware thread.
    for (unsigned threads : {0u, 1u, 2u, 7u, 64u}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> report;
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
        switch ((i * 5 + i / 7) % 4) {
            case 0:
                file += "k" + id + "=" + value + "," + sig + "\n";
                expected += where + "k" + id + "\": served: \"" + value + "\"\n";
                ++served;
                first.emplace_back("k" + id, line);
                break;
            case 1:
                {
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
        EXPECT_FALSE(kxsign::CheckFallbackFile(path, kxtest::TestPublicKey(), report,
                                               {threads, {}}, 1252));
        EXPECT_EQ(Joined(report), expected);
    }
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

// A code page given by number reads bytes as a host in a locale of that
// character set reads them: --code-page N stands for such a host.
TEST(FallbackCheckTest, ANumberedCodePageDecodesAsItsLocaleDoes) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += {static_cast<char>(b), ' '};
    for (int lead = 0x80; lead < 0x100; ++lead) {
        for (int trail = 0; trail < 0x100; ++trail) {
            bytes += {static_cast<char>(lead), static_cast<char>(trail)};
        }
    }
    std::mt19937 random(20);
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(random() & 0xFF));
    for (const PageLocale& p : kPageLocales) {
        SCOPED_TRACE(p.locale);
        const platform::AnsiCodePage page = Numbered(p.number);
        EXPECT_EQ(platform::AnsiCodePageNumber(page), p.number);
        std::u16string numbered;
        ASSERT_TRUE(platform::AnsiToWide(page, bytes.data(), bytes.size(), numbered));
        const ThreadLocale locale(p.locale);
        ASSERT_TRUE(locale.ok()) << "no test locale " << p.locale;
        EXPECT_EQ(platform::AnsiCodePageNumber(platform::CurrentAnsiCodePage()), p.number);
        std::u16string in_locale;
        ASSERT_TRUE(platform::AnsiToWide(bytes.data(), bytes.size(), in_locale));
        EXPECT_TRUE(numbered == in_locale);
    }
    platform::AnsiCodePage page{};
    for (unsigned unknown : {0u, 1u, 1200u, 1201u, 12000u, 65000u, 70000u}) {
        EXPECT_FALSE(platform::AnsiCodePageNumbered(unknown, page)) << unknown;
    }
}

// A section in which what a key reads depends on the lines around it: keys
// repeated in other cases, a key without "=" before the same key with one,
// keys that end in whitespace before a U+0000, values cut by the library's
// read at and around its edge, quotes, U+0000, CR alone, bytes that decode
// differently in each code page, and sections that cannot be reached.
std::string TrickySection() {
    using namespace std::string_literals;
    std::string text = "stray=before any section\n[kxprofile_r]\r\n";
    const auto add = [&](const std::string& line) { text += line + "\n"; };
    add("Key=first");
    add("KEY=second");
    add("key=third");
    add("novalue");
    add("NOVALUE=later");
    add("k \0=the key keeps its space"s);
    add("k=plain k");
    add("k\t\0x=a tab, then U+0000"s);
    add("j \0=no line has the key j"s);
    add("a\0b=cut key"s);
    add("a=after the cut key");
    add("q1=\"quoted\"");
    add("q2='single'");
    add("q3=\"unmatched");
    for (std::size_t n : {2045u, 2046u, 2047u}) add("q" + std::to_string(n) + "=\"" + std::string(n, 'x') + "\"");
    for (std::size_t n : {2046u, 2047u, 2048u, 3000u}) add("long" + std::to_string(n) + "=" + std::string(n, 'y'));
    add("nul=ab\0cd"s);
    add("  spaced key  =  spaced value  ");
    add("ctrlz=\x1A value \x1A");
    add("=empty key");
    add("[kxprofile_r");
    add("cafe=caf\xE9");
    add("utf8=caf\xC3\xA9");
    add("sjis=\x93\xFA\x96\x7B");
    add("lead\x81=a lone lead byte in the key");
    add("\x82\xA0=a double-byte key");
    add("\x82\xa0=the same in other bytes");
    add("gbk=\xD6\xD0\xCE\xC4");
    add("cut8=\xF0\x9F\x98");
    text += "cr=x\rcr2=y\r\n";
    add("[other]");
    add("other=not this section");
    add("[KXPROFILE_R]");
    add("later=never read");
    return text;
}

// One reading answers every key as the library's own read of that key,
// which reads the file afresh, does: in every code page, with and without a
// byte-order mark, wherever the file is cut into pieces.
TEST(FallbackCheckTest, OneReadingAnswersEveryKeyAsItsOwnReadDoes) {
    kxtest::TempDir dir;
    const std::string narrow = TrickySection();
    std::u16string wide;
    ASSERT_TRUE(platform::AnsiToWide(Numbered(1252), narrow.data(), narrow.size(), wide));
    std::vector<unsigned char> utf16 = {0xFF, 0xFE};
    kxsign::AppendUtf16le(wide, utf16);
    kxtest::WriteBytes(dir / "narrow.data", {narrow.begin(), narrow.end()});
    kxtest::WriteBytes(dir / "utf16.data", utf16);
    const auto text = [](const kx::platform::posix::IniRead& read) {
        return kxsign::Printable(read.written.c_str());
    };
    for (const char* file : {"narrow.data", "utf16.data"}) {
        const std::string path = dir / file;
        for (const PageLocale& p : kPageLocales) {
            const platform::AnsiCodePage page = Numbered(p.number);
            for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64},
                                      kx::platform::posix::kIniChunkBytes}) {
                SCOPED_TRACE(std::string(file) + ", code page " + std::to_string(p.number) +
                             ", pieces of " + std::to_string(chunk));
                const std::vector<kxsign::FallbackEntry> entries =
                    kxsign::ReadFallbackEntries(path, &page, chunk);
                ASSERT_GE(entries.size(), 33u);  // a lead byte takes the line end after it
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    const kxsign::FallbackEntry& e = entries[i];
                    if (e.key.empty()) continue;  // the library never asks for it
                    const kx::platform::posix::IniRead own = kx::platform::posix::ReadIniValue(
                        path, u"kxprofile_r", e.key, u"", 2048, chunk,
                        kx::platform::kMaxIniFileBytes, &page);
                    const kx::platform::posix::IniRead& once = kxsign::ReadOfKey(entries, i);
                    EXPECT_TRUE(once.written == own.written) << "line " << e.line;
                    EXPECT_EQ(once.count, own.count) << "line " << e.line;
                }
                // What the cases are there for.
                const auto at = [&](std::u16string_view key) {
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        if (entries[i].key == key) return i;
                    }
                    ADD_FAILURE() << "no key " << kxsign::Printable(key);
                    return std::size_t{0};
                };
                const auto read = [&](std::u16string_view key) {
                    return kxsign::ReadOfKey(entries, at(key));
                };
                EXPECT_EQ(text(read(u"KEY")), "first");
                EXPECT_EQ(entries[at(u"KEY")].found, 0u);
                EXPECT_EQ(text(read(u"NOVALUE")), "");  // novalue has none
                EXPECT_EQ(text(read(u"k ")), "plain k");
                EXPECT_EQ(entries[at(u"k ")].found, 6u);
                EXPECT_EQ(entries[at(u"k\t")].found, 6u);
                EXPECT_EQ(entries[at(u"j ")].found, static_cast<std::size_t>(-1));
                EXPECT_EQ(text(read(u"a")), "cut key");  // "a\0b" is the key "a"
                EXPECT_EQ(text(read(u"q1")), "quoted");
                EXPECT_EQ(text(read(u"q3")), "\"unmatched");
                EXPECT_EQ(read(u"q2045").count, 2045u);
                EXPECT_EQ(read(u"q2046").count, 2046u);
                EXPECT_EQ(read(u"q2047").count, 2046u);
                EXPECT_EQ(read(u"long2046").count, 2046u);
                EXPECT_EQ(read(u"long2048").count, 2047u);
                EXPECT_EQ(text(read(u"nul")), "ab");
                EXPECT_EQ(text(read(u"spaced key")), "spaced value");
                EXPECT_EQ(text(read(u"cr2")), "y");
            }
        }
    }
}

// A file without a byte-order mark, its lines in several code pages: in
// each code page the lines written in it are served, and a line that only
// its code page keeps from verifying is said to be so, not blamed on its
// signature.
TEST(FallbackCheckTest, SaysWhenALineFailsOnlyForItsCodePage) {
    kx::RegisterCrypto();
    kxtest::TempDir dir;
    const std::string path = dir / "kxprofile_r.data";
    const auto sig = [](std::u16string_view value) { return kxtest::Sign(value); };
    std::string flipped = sig(u"caf\u00E9");
    flipped[7] = flipped[7] == '0' ? '1' : '0';
    const std::string file = "[kxprofile_r]\n"
                             "u8=caf\xC3\xA9," + sig(u"caf\u00E9") + "\n"
                             "w1252=caf\xE9," + sig(u"caf\u00E9") + "\n"
                             "w932=\x93\xFA\x96\x7B," + sig(u"\u65E5\u672C") + "\n"
                             "bad=caf\xE9," + flipped + "\n"
                             "fffd=caf\xFF," + sig(u"caf\uFFFD") + "\n"
                             "undecodable=x\xFF," + sig(u"xy") + "\n"
                             "plain=hello," + sig(u"hello") + "\n";
    kxtest::WriteText(path, file);
    const std::string kFffd = "\xEF\xBF\xBD";
    const std::string kAlike = " (kxsign ini writes a file every host reads alike)";
    const std::string kNoVerify = "the signature does not verify with this public key";
    const std::string kHint =
        " (the value holds U+FFFD, which code page 65001 (UTF-8) makes of bytes it does not "
        "decode)";
    struct Case {
        unsigned code_page;
        std::vector<std::string> report;
    } cases[] = {
        {65001,
         {"no byte-order mark: read in code page 65001 (UTF-8), as asked",
          "line 2: key \"u8\": served: \"caf\u00E9\"",
          "line 3: key \"w1252\": skipped: the file is not in this code page: read in code page "
          "65001 (UTF-8) the value is \"caf" + kFffd + "\" and does not verify; read in code "
          "page 1252 it is \"caf\u00E9\" and verifies" + kAlike,
          "line 4: key \"w932\": skipped: the file is not in this code page: read in code page "
          "65001 (UTF-8) the value is \"" + kFffd + kFffd + kFffd + "{\" and does not verify; "
          "read in code page 932 it is \"\u65E5\u672C\" and verifies" + kAlike,
          "line 5: key \"bad\": skipped: " + kNoVerify + kHint,
          "line 6: key \"fffd\": served: \"caf" + kFffd + "\"",
          "line 7: key \"undecodable\": skipped: " + kNoVerify + kHint,
          "line 8: key \"plain\": served: \"hello\"", "3 served, 4 skipped"}},
        {1252,
         {"no byte-order mark: read in code page 1252, as asked",
          "line 2: key \"u8\": skipped: the file is not in this code page: read in code page "
          "1252 the value is \"caf\u00C3\u00A9\" and does not verify; read in code page 65001 "
          "(UTF-8) it is \"caf\u00E9\" and verifies" + kAlike,
          "line 3: key \"w1252\": served: \"caf\u00E9\"",
          "line 4: key \"w932\": skipped: the file is not in this code page: read in code page "
          "1252 the value is \"\u201C\u00FA\u2013{\" and does not verify; read in code page 932 "
          "it is \"\u65E5\u672C\" and verifies" + kAlike,
          "line 5: key \"bad\": skipped: " + kNoVerify,
          "line 6: key \"fffd\": skipped: the file is not in this code page: read in code page "
          "1252 the value is \"caf\u00FF\" and does not verify; read in code page 65001 (UTF-8) "
          "it is \"caf" + kFffd + "\" and verifies" + kAlike,
          "line 7: key \"undecodable\": skipped: " + kNoVerify,
          "line 8: key \"plain\": served: \"hello\"", "2 served, 5 skipped"}},
    };
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(c.code_page) + ", threads " + std::to_string(threads));
            std::vector<std::string> report;
            EXPECT_FALSE(kxsign::CheckFallbackFile(path, kxtest::TestPublicKey(), report,
                                                   {threads, {}}, c.code_page));
            EXPECT_EQ(report, c.report);
        }
    }
}

// In 932 and 936 the lead byte at the end of "tail" takes its line end, and
// every line after it moves up one: the good line that then has the bad
// line's number there is another line, not another reading of it.
TEST(FallbackCheckTest, ALineMovedInAnotherCodePageIsNotTakenForTheLineThere) {
    kx::RegisterCrypto();
    kxtest::TempDir dir;
    const std::string path = dir / "kxprofile_r.data";
    std::string flipped = kxtest::Sign(u"hello");
    flipped[3] = flipped[3] == '0' ? '1' : '0';
    kxtest::WriteText(path, "[kxprofile_r]\ntail=caf\xE9\nbad=hello," + flipped +
                                "\nplain=hello," + kxtest::Sign(u"hello") + "\n");
    std::vector<std::string> report;
    EXPECT_FALSE(kxsign::CheckFallbackFile(path, kxtest::TestPublicKey(), report, {}, 1252));
    EXPECT_EQ(report, (std::vector<std::string>{
                          "no byte-order mark: read in code page 1252, as asked",
                          "line 2: key \"tail\": skipped: no \",\" between the value and the "
                          "signature",
                          "line 3: key \"bad\": skipped: the signature does not verify with "
                          "this public key",
                          "line 4: key \"plain\": served: \"hello\"", "1 served, 2 skipped"}));
    // Read in 932, "bad" is part of the line "tail".
    const platform::AnsiCodePage page = Numbered(932);
    const std::vector<kxsign::FallbackEntry> in_932 = kxsign::ReadFallbackEntries(path, &page);
    ASSERT_EQ(in_932.size(), 2u);
    EXPECT_EQ(in_932[1].line, 3u);
    EXPECT_TRUE(in_932[1].key == u"plain");
}

}  // namespace
