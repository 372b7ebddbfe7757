// The narrow forms in each code page as a host sees them, with characters
// the code page lacks, bytes it does not define and double-byte edges: the
// same table of answers for the .so and, under Wine, the DLL. The library
// carries a table of its own, signed and embedded here with kxsign.
#include <gtest/gtest.h>

#include <filesystem>

#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::RunProgram;

struct Entry {
    std::u16string key, value;
};

// Values hold characters outside the code pages (best-fit and default
// characters, a lone surrogate); keys are what undefined bytes, lone lead
// bytes and ill-formed UTF-8 become.
const Entry kEntries[] = {
    {u"bestfit", u"\u0100\u0101\uFF21\uFF5A\u00A5\u301C\u2014\uFF5E\u00E9\u20AC"},
    {u"controls", u"\u0080\u0098\u00A6"},
    {u"lone", u"\xD83Dx\xDE00"},
    {u"\u0081", u"u0081"},
    {u"\u0098", u"u0098"},
    {u"\u20AC", u"euro"},
    {u"\u30FB", u"u30FB"},
    {u"A\u30FB", u"Au30FB"},
    {u"\uF8F0", u"uF8F0"},
    {u"\uF8F5", u"uF8F5"},
    {u"?", u"question"},
    {u"A?", u"Aquestion"},
    {u"\uFFFD", u"fffd"},
    {u"\uFFFDA", u"fffdA"},
    {u"\uFFFD\uFFFD", u"fffd2"},
};

// The plain library of each platform with kEntries embedded.
std::vector<kxtest::HostPlatform> Platforms(const kxtest::TempDir& dir) {
    std::u16string table;
    for (const Entry& e : kEntries) {
        const std::string sig = kxtest::Sign(e.value);
        table += e.key + u"=" + e.value + u"," + std::u16string(sig.begin(), sig.end()) + u"\n";
    }
    kxtest::WriteBytes(dir / "table.bin", kxtest::Utf16le(table));
    std::vector<kxtest::HostPlatform> platforms = kxtest::HostPlatforms();
    for (kxtest::HostPlatform& p : platforms) {
        const std::string out = dir / (p.name + "-" + p.library_file);
        const auto r =
            RunProgram({KX_KXSIGN, "embed", dir / "table.bin", p.libraries.at("none"), out});
        EXPECT_EQ(r.status, 0) << r.err;
        p.libraries["codepages"] = out;
    }
    return platforms;
}

std::string Narrow(int result, std::string_view bytes) {
    return std::to_string(result) + (bytes.empty() ? "" : " " + kxsign::HexBytes(bytes, ','));
}

TEST(CodePageHostTest, NarrowFormsAgreeOnBothPlatforms) {
    struct Case {
        const char* locale;
        std::string key;  // bytes in the locale's code page, as hex
        std::string expected;
        bool linux_only = false;
    } cases[] = {
        // Best fit: letters lose their accents or width, the rest is '?'.
        {"en_US.CP1252", "bestfit", Narrow(20, "AaAz\xA5?\x97~\xE9\x80")},
        {"ru_RU.CP1251", "bestfit", Narrow(20, "AaAz??\x97~e\x88")},
        {"ja_JP.WINDOWS-31J", "bestfit", Narrow(20, "??\x82\x60\x82\x9A\x5C??\x81\x60\x65?")},
        {"zh_CN.GBK", "bestfit",
         Narrow(20, "\xA8\xA1\xA8\xA1\xA3\xC1\xA3\xFA\xA3\xA4?\xA1\xAA\xA1\xAB\xA8\xA6\x80")},
        {"C.UTF-8", "bestfit",
         Narrow(20, "\xC4\x80\xC4\x81\xEF\xBC\xA1\xEF\xBD\x9A\xC2\xA5\xE3\x80\x9C\xE2\x80\x94"
                    "\xEF\xBD\x9E\xC3\xA9\xE2\x82\xAC"),
         true},
        {"en_US.CP1252", "controls", Narrow(6, "??\xA6")},
        {"ru_RU.CP1251", "controls", Narrow(6, "?\x98\xA6")},
        {"ja_JP.WINDOWS-31J", "controls", Narrow(6, "\x80?|")},
        {"zh_CN.GBK", "controls", Narrow(6, "??|")},
        // Each half of a broken pair is one '?', or U+FFFD in UTF-8.
        {"en_US.CP1252", "lone", Narrow(6, "?x?")},
        {"zh_CN.GBK", "lone", Narrow(6, "?x?")},
        {"C.UTF-8", "lone", Narrow(6, "\xEF\xBF\xBDx\xEF\xBF\xBD"), true},
        // Bytes a single-byte page does not define are the code point of
        // the same value; 0x98 is defined in 1252 only.
        {"en_US.CP1252", "hex:81", Narrow(10, "u0081")},
        {"en_US.CP1252", "hex:98", "0 78"},
        {"ru_RU.CP1251", "hex:98", Narrow(10, "u0098")},
        {"en_US.CP1252", "hex:80", Narrow(8, "euro")},
        {"ru_RU.CP1251", "hex:88", Narrow(8, "euro")},
        // Double-byte pages: a lead byte with a trail it does not pair with,
        // or alone at the end, is the page's default character.
        {"ja_JP.WINDOWS-31J", "hex:81,7F", Narrow(10, "u30FB")},
        {"ja_JP.WINDOWS-31J", "hex:FC,FC", Narrow(10, "u30FB")},
        {"ja_JP.WINDOWS-31J", "hex:41,81", Narrow(12, "Au30FB")},
        {"ja_JP.WINDOWS-31J", "hex:A0", Narrow(10, "uF8F0")},
        {"zh_CN.GBK", "hex:81,30", Narrow(16, "question")},
        {"zh_CN.GBK", "hex:41,FE", Narrow(18, "Aquestion")},
        {"zh_CN.GBK", "hex:80", Narrow(8, "euro")},
        {"zh_CN.GBK", "hex:FF", Narrow(10, "uF8F5")},
        // UTF-8 that does not decode: a sequence cut by the end takes the
        // rest with it; one cut by another byte does not.
        {"C.UTF-8", "hex:C3,41", Narrow(10, "fffdA"), true},
        {"C.UTF-8", "hex:E6,41", Narrow(8, "fffd"), true},
        {"C.UTF-8", "hex:ED,A0,80", Narrow(10, "fffd2"), true},
        {"C.UTF-8", "hex:F0,80,80", Narrow(8, "fffd"), true},
        {"C.UTF-8", "hex:C0", Narrow(8, "fffd"), true},
    };
    kxtest::TempDir libs;
    const std::vector<kxtest::HostPlatform> platforms = Platforms(libs);
    // One host process a locale and platform asks every key of that locale
    // (Wine takes seconds to start).
    for (const char* locale :
         {"en_US.CP1252", "ru_RU.CP1251", "ja_JP.WINDOWS-31J", "zh_CN.GBK", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        std::vector<std::string> args = {"--fn", "KxProfileGetA"}, expected;
        bool linux_only = false;
        for (const Case& c : cases) {
            if (std::string(c.locale) != locale) continue;
            args.push_back(c.key);
            expected.push_back(c.key + ": " + c.expected);
            linux_only = c.linux_only;
        }
        const std::map<std::string, std::string> env = {{"LOCPATH", KX_TEST_LOCALES},
                                                        {"LC_ALL", locale}};
        for (const kxtest::HostPlatform& p : platforms) {
            if (p.wine && linux_only) continue;
            SCOPED_TRACE(p.name);
            kxtest::TempDir dir;
            std::vector<std::string> got = kxtest::RunHost(p, "codepages", dir, args, env);
            for (std::size_t i = 0; i < got.size() && i + 2 < args.size(); ++i) {
                got[i] = args[i + 2] + ": " + got[i];
            }
            EXPECT_EQ(got, expected);
        }
    }
}

}  // namespace
