// kxsign check beside a real host, in each test locale: on the same fallback
// file without a byte-order mark, what check says each line serves is what
// the host is served for its key, line by line; and --code-page N, from a
// UTF-8 locale, says what a host in a locale of code page N is served. The
// same under Wine, kxsign.exe beside the DLL.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::RunProgram;
using kxtest::WinePath;

struct Line {
    std::string key;
    std::string bytes;           // the value as the file holds it
    std::u16string signed_text;  // what the signature covers; empty: a bad signature
    bool signature = true;       // false: the line ends after the value
};

// Values in each code page, values signed as another code page reads them,
// a value that does not decode in UTF-8, a key repeated in another case, and
// a line that a code page's lead byte at the end of the line before takes in.
const Line kLines[] = {
    {"plain", "hello", u"hello"},
    {"u8", "caf\xC3\xA9", u"caf\u00E9"},
    {"w1252", "caf\xE9", u"caf\u00E9"},
    {"w1251", "\xEF\xF0\xE8\xE2\xE5\xF2", u"\u043F\u0440\u0438\u0432\u0435\u0442"},
    {"w932", "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
    {"w936", "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
    {"moji1252", "caf\xC3\xA9", u"caf\u00C3\u00A9"},
    {"fffd8", "caf\xFF", u"caf\uFFFD"},
    {"bad", "caf\xE9", u""},
    {"Dup", "one", u"one"},
    {"dup", "two", u"two"},
    {"tail", "caf\xE9", u"", false},
    {"after", "hello", u"hello"},
};

std::string MixedFile() {
    std::string file = "[kxprofile_r]\n";
    for (const Line& l : kLines) {
        file += l.key + "=" + l.bytes;
        if (l.signature) {
            std::string sig = kxtest::Sign(l.signed_text.empty() ? u"caf\u00E9" : l.signed_text);
            if (l.signed_text.empty()) sig[11] = sig[11] == '0' ? '1' : '0';
            file += "," + sig;
        }
        file += "\n";
    }
    return file;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// What check says of one line of the file.
struct Verdict {
    std::string key;
    bool served = false;
    std::string value;         // when served
    std::size_t read_from = 0;  // the line whose value a query reads instead, or 0
};

// check's report, line by line; the first line (how the file was decoded)
// and the count at the end are left out.
std::map<std::size_t, Verdict> ParseReport(const std::vector<std::string>& report) {
    static const std::regex kLine("line ([0-9]+): key \"([^\"]*)\": (served: \"(.*)\"|skipped: (.*))");
    static const std::regex kOther(".*finds the key of line ([0-9]+) first.*");
    std::map<std::size_t, Verdict> verdicts;
    for (const std::string& line : report) {
        std::smatch m;
        if (!std::regex_match(line, m, kLine)) continue;
        Verdict v;
        v.key = m[2];
        v.served = m[4].matched;
        v.value = m[4];
        std::smatch other;
        const std::string why = m[5];
        if (std::regex_match(why, other, kOther)) v.read_from = std::stoul(other[1]);
        verdicts[std::stoul(m[1])] = v;
    }
    return verdicts;
}

// The host's answer to each key: the value served, or nothing.
std::map<std::string, std::string> ParseHost(const std::vector<std::string>& keys,
                                             const std::vector<std::string>& out) {
    std::map<std::string, std::string> served;
    EXPECT_EQ(out.size(), keys.size());
    for (std::size_t i = 0; i < keys.size() && i < out.size(); ++i) {
        std::stringstream fields(out[i]);
        int result = 0;
        std::string hex;
        fields >> result >> hex;
        if (result <= 0) continue;
        std::u16string units;
        std::stringstream digits(hex);
        for (std::string unit; std::getline(digits, unit, ',');) {
            units.push_back(static_cast<char16_t>(std::stoul(unit, nullptr, 16)));
        }
        served[keys[i]] = kxsign::Utf16ToUtf8(units);
    }
    return served;
}

// Line by line, what check says agrees with what the host is served: a
// served line's value for its key, the value of the line it names for a
// key it says is read elsewhere, and nothing else; keys that check lists
// on no line (a line taken into the one before) are served nothing.
// Returns the keys served.
std::set<std::string> ExpectAgreement(const std::vector<std::string>& report,
                                      const std::map<std::string, std::string>& host) {
    const std::map<std::size_t, Verdict> verdicts = ParseReport(report);
    EXPECT_GE(verdicts.size(), 10u);
    std::set<std::string> listed, served;
    for (const auto& [number, v] : verdicts) {
        SCOPED_TRACE("line " + std::to_string(number) + ", key " + v.key);
        listed.insert(v.key);
        const auto got = host.find(v.key);
        if (v.served) {
            served.insert(v.key);
            EXPECT_NE(got, host.end()) << "check says served, the host is served nothing";
            if (got != host.end()) {
                EXPECT_EQ(got->second, v.value);
            }
        } else if (v.read_from != 0) {
            const auto first = verdicts.find(v.read_from);
            EXPECT_NE(first, verdicts.end());
            if (first == verdicts.end()) continue;
            EXPECT_EQ(first->second.served, got != host.end());
            if (got != host.end()) {
                EXPECT_EQ(got->second, first->second.value);
            }
        } else {
            EXPECT_EQ(got, host.end()) << "check says skipped, the host is served \""
                                       << got->second << "\"";
        }
    }
    for (const Line& l : kLines) {
        if (listed.count(l.key) == 0) {
            EXPECT_EQ(host.count(l.key), 0u) << l.key;
        }
    }
    return served;
}

struct LocaleCase {
    const char* locale;
    unsigned code_page;               // what check must say it read the file in
    std::set<std::string> served;     // the keys a host in it is served
    bool windows;                     // Wine has this code page for the locale
};

const LocaleCase kLocales[] = {
    {"C.UTF-8", 65001, {"plain", "u8", "fffd8", "Dup", "after"}, false},
    {"en_US.CP1252", 1252, {"plain", "w1252", "moji1252", "Dup", "after"}, true},
    {"ru_RU.CP1251", 1251, {"plain", "w1251", "Dup", "after"}, true},
    // 932 and 936 read a lead byte and the line end after it as one
    // character, which takes the line "after" into the line "tail".
    {"ja_JP.WINDOWS-31J", 932, {"plain", "w932", "Dup"}, true},
    {"zh_CN.GBK", 936, {"plain", "w936", "Dup"}, true},
    // ASCII makes U+FFFD of every byte above 0x7F, as UTF-8 of a stray one.
    {"C", 20127, {"plain", "fffd8", "Dup", "after"}, false},
    // A locale that cannot be set leaves check, as the host, in the C locale.
    {"xx_YY.UTF-8", 20127, {"plain", "fffd8", "Dup", "after"}, false},
};

std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (const Line& l : kLines) keys.push_back(l.key);
    return keys;
}

std::map<std::string, std::string> Env(const char* locale) {
    return {{"LOCPATH", KX_TEST_LOCALES}, {"LC_ALL", locale}};
}

TEST(FallbackLocaleTest, CheckSaysWhatAHostInEachLocaleIsServed) {
    const std::string pub = kxtest::DataPath("vectors/test-public.der");
    const kxtest::HostPlatform linux = kxtest::HostPlatforms().front();
    for (const LocaleCase& c : kLocales) {
        SCOPED_TRACE(c.locale);
        kxtest::TempDir dir;
        kxtest::WriteText(dir / "kxprofile_r.data", MixedFile());
        const auto host = ParseHost(Keys(), kxtest::RunHost(linux, "none", dir, Keys(), Env(c.locale)));
        const auto check = RunProgram({KX_KXSIGN, "check", pub, dir / "kxprofile_r.data"}, "",
                                      Env(c.locale));
        EXPECT_EQ(check.status, 1) << check.err;
        EXPECT_EQ(check.err.empty(), std::string(c.locale) != "xx_YY.UTF-8") << check.err;
        const std::vector<std::string> report = Lines(check.out);
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(report[0].rfind("no byte-order mark: read in code page " +
                                      std::to_string(c.code_page),
                                  0),
                  0u)
            << report[0];
        EXPECT_EQ(ExpectAgreement(report, host), c.served);
        // From a UTF-8 build machine, --code-page says the same.
        const auto elsewhere =
            RunProgram({KX_KXSIGN, "check", "--code-page", std::to_string(c.code_page), pub,
                        dir / "kxprofile_r.data"},
                       "", Env("C.UTF-8"));
        const std::vector<std::string> from_utf8 = Lines(elsewhere.out);
        ASSERT_FALSE(from_utf8.empty()) << elsewhere.err;
        EXPECT_EQ(from_utf8[0], report[0].substr(0, report[0].find(", ")) + ", as asked");
        EXPECT_EQ(std::vector<std::string>(from_utf8.begin() + 1, from_utf8.end()),
                  std::vector<std::string>(report.begin() + 1, report.end()));
    }
}

// A line of another code page is named so in check's report, where the
// host is served nothing for it.
TEST(FallbackLocaleTest, CheckNamesTheCodePageALineIsIn) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "kxprofile_r.data", MixedFile());
    const auto check = RunProgram({KX_KXSIGN, "check", kxtest::DataPath("vectors/test-public.der"),
                                   dir / "kxprofile_r.data"},
                                  "", Env("C.UTF-8"));
    const std::string out = check.out;
    EXPECT_NE(out.find("line 4: key \"w1252\": skipped: the file is not in this code page: read "
                       "in code page 65001 (UTF-8) the value is \"caf\xEF\xBF\xBD\" and does not "
                       "verify; read in code page 1252 it is \"caf\xC3\xA9\" and verifies"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("line 6: key \"w932\": skipped: the file is not in this code page"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("line 10: key \"bad\": skipped: the signature does not verify with this "
                       "public key"),
              std::string::npos)
        << out;
}

TEST(FallbackLocaleTest, KxsignExeSaysWhatAHostOnWindowsIsServed) {
    const std::vector<kxtest::HostPlatform> platforms = kxtest::WindowsPlatforms();
    if (platforms.empty()) GTEST_SKIP() << "no Windows build (KXPROFILE_WINDOWS_TESTS)";
    const std::string pub = kxtest::DataPath("vectors/test-public.der");
    for (const kxtest::HostPlatform& p : platforms) {
        SCOPED_TRACE(p.name);
        const std::string kxsign = p.tests_dir + "/../tools/kxsign/kxsign.exe";
        for (const LocaleCase& c : kLocales) {
            if (!c.windows) continue;
            SCOPED_TRACE(c.locale);
            kxtest::TempDir dir;
            kxtest::WriteText(dir / "kxprofile_r.data", MixedFile());
            const auto host =
                ParseHost(Keys(), kxtest::RunHost(p, "none", dir, Keys(), Env(c.locale)));
            const auto check = RunProgram(
                kxtest::WithRunner(p, {WinePath(kxsign), "check", WinePath(pub),
                                       WinePath(dir / "kxprofile_r.data")}),
                "", Env(c.locale));
            const std::vector<std::string> report = Lines(check.out);
            ASSERT_FALSE(report.empty()) << check.err;
            EXPECT_EQ(report[0], "no byte-order mark: read in code page " +
                                     std::to_string(c.code_page) +
                                     ", the system's ANSI code page, as by every host on this "
                                     "system; --code-page N reads it as a host with code page "
                                     "N does");
            EXPECT_EQ(ExpectAgreement(report, host), c.served);
        }
    }
}

}  // namespace
