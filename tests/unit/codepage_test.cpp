// The Linux conversions against what Windows answered for every byte, every
// lead and trail pair and every code unit of its code pages, and for the
// sequences in scripts/codepage/recordings/sequences.txt (recorded with
// scripts/codepage/record.sh). Each code page is selected the way hosts select
// it, by a locale of the thread (uselocale), and every answer is compared.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/codepage.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// One recorded answer: the input and what Windows made of it, both as the
// recording writes them (hex bytes or comma-separated hex units).
struct Recorded {
    bool to_wide;        // MultiByteToWideChar; else WideCharToMultiByte
    std::string input;   // bytes, or units
    std::string answer;  // units, or bytes
};

std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

std::string HexBytes(const std::string& bytes) {
    std::string out;
    char b[4];
    for (char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += b;
    }
    return out;
}

std::string HexUnits(const std::u16string& units) {
    std::string out;
    for (char16_t u : units) out += (out.empty() ? "" : ",") + Hex4(u);
    return out;
}

std::string Bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::u16string Units(const std::string& hex) {
    std::u16string out;
    std::stringstream in(hex);
    for (std::string u; std::getline(in, u, ',');) {
        out.push_back(static_cast<char16_t>(std::stoul(u, nullptr, 16)));
    }
    return out;
}

// WideCharToMultiByte's answers as bytes in hex: U+XXXX stands for the
// UTF-8 form of that character.
std::string AnswerBytes(const std::string& answer) {
    if (answer.rfind("U+", 0) != 0) return answer;
    const unsigned long c = std::stoul(answer.substr(2), nullptr, 16);
    std::string b;
    if (c < 0x80) {
        b = {static_cast<char>(c)};
    } else if (c < 0x800) {
        b = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        b = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        b = {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
             static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return HexBytes(b);
}

// "OUT", "OUT*N" or "OUT+N" for N consecutive inputs.
void ExpandToken(std::string token, std::vector<std::string>& answers) {
    std::size_t count = 1;
    bool step = false;
    const std::size_t mark = token.find_first_of("*+", token.rfind("U+", 0) == 0 ? 2 : 0);
    if (mark != std::string::npos) {
        count = std::stoul(token.substr(mark + 1));
        step = token[mark] == '+';
        token.resize(mark);
    }
    const bool utf8 = token.rfind("U+", 0) == 0;
    const std::string digits = utf8 ? token.substr(2) : token;
    for (std::size_t i = 0; i < count; ++i) {
        if (!step) {
            answers.push_back(token);
            continue;
        }
        char b[16];
        std::snprintf(b, sizeof b, "%0*lX", static_cast<int>(digits.size()),
                      std::stoul(digits, nullptr, 16) + i);
        answers.push_back((utf8 ? "U+" : "") + std::string(b));
    }
}

std::vector<Recorded> ReadRecording(int page) {
    std::ifstream file(std::string(KX_CODEPAGE_RECORDINGS) + "/cp" + std::to_string(page) + ".txt");
    EXPECT_TRUE(file) << page;
    std::vector<Recorded> out;
    for (std::string line; std::getline(file, line);) {
        std::stringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "s") {
            std::string direction, input, equals, answer;
            fields >> direction >> input >> equals >> answer;
            out.push_back({direction == "mb", direction == "mb" ? HexBytes(Bytes(input)) : input,
                           direction == "mb" ? answer : AnswerBytes(answer)});
            continue;
        }
        if (tag != "b" && tag != "p" && tag != "w") continue;
        std::string first;
        fields >> first;
        std::vector<std::string> answers;
        for (std::string token; fields >> token;) ExpandToken(token, answers);
        const unsigned long start = std::stoul(first, nullptr, 16);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const unsigned long in = start + i;
            if (tag == "w") {
                out.push_back({false, Hex4(static_cast<unsigned>(in)), AnswerBytes(answers[i])});
            } else {
                const std::string bytes =
                    tag == "b" ? std::string(1, static_cast<char>(in))
                               : std::string{static_cast<char>(in >> 8), static_cast<char>(in)};
                out.push_back({true, HexBytes(bytes), answers[i]});
            }
        }
    }
    return out;
}

// Makes `name` the calling thread's locale while it lives.
class ThreadLocale {
public:
    explicit ThreadLocale(const char* name) : locale_(newlocale(LC_ALL_MASK, name, nullptr)) {
        if (locale_ != nullptr) previous_ = uselocale(locale_);
    }
    ~ThreadLocale() {
        if (locale_ == nullptr) return;
        uselocale(previous_);
        freelocale(locale_);
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;
    bool ok() const { return locale_ != nullptr; }

private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

struct PageLocale {
    int page;
    const char* locale;
};

// 1252 and 1251 also under the names other systems give them (made by
// tests/make_locales.sh from glibc's charmaps, which name them CP125x).
const PageLocale kPages[] = {{1252, "en_US.CP1252"},
                             {1251, "ru_RU.CP1251"},
                             {932, "ja_JP.WINDOWS-31J"},
                             {936, "zh_CN.GBK"},
                             {65001, "C.UTF-8"},
                             {1252, "en_US.WINDOWS-1252"},
                             {1251, "ru_RU.WINDOWS-1251"}};

// What the platform layer gives, in the recording's notation.
std::string Convert(const Recorded& r) {
    if (r.to_wide) {
        const std::string bytes = Bytes(r.input);
        std::u16string out;
        if (!kx::platform::AnsiToWide(bytes.data(), bytes.size(), out)) return "failed";
        return HexUnits(out);
    }
    const std::u16string units = Units(r.input);
    std::string out;
    if (!kx::platform::WideToAnsi(units.data(), units.size(), out)) return "failed";
    return HexBytes(out);
}

TEST(CodePageTest, EveryRecordedAnswerOfEachCodePage) {
    for (const PageLocale& p : kPages) {
        SCOPED_TRACE(p.locale);
        const std::vector<Recorded> recorded = ReadRecording(p.page);
        // Every byte, every code unit, and the pairs of the double-byte pages.
        ASSERT_GE(recorded.size(), 256u + 0x10000u);
        ThreadLocale locale(p.locale);
        ASSERT_TRUE(locale.ok());
        int wrong = 0;
        for (const Recorded& r : recorded) {
            const std::string got = Convert(r);
            if (got == r.answer) continue;
            // Enough to see the pattern, not 65,536 lines of it.
            if (++wrong <= 20) {
                ADD_FAILURE() << (r.to_wide ? "to wide " : "to ANSI ") << r.input << ": got "
                              << got << ", Windows gives " << r.answer;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Each name a character set of these code pages goes by selects the same
// conversion (iconv would refuse what Windows passes through: 0x81 in
// 1252, 0x98 in 1251).
TEST(CodePageTest, EveryNameOfACodePageSelectsItsTable) {
    const struct {
        const char* locale;
        const char* charset;
        const char* same_as;
    } names[] = {{"en_US.WINDOWS-1252", "WINDOWS-1252", "en_US.CP1252"},
                 {"ru_RU.WINDOWS-1251", "WINDOWS-1251", "ru_RU.CP1251"}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.locale);
        const void* converter = nullptr;
        {
            ThreadLocale locale(n.locale);
            ASSERT_TRUE(locale.ok());
            ASSERT_STREQ(nl_langinfo(CODESET), n.charset);
            converter = kx::platform::CurrentAnsiCodePage().converter;
            EXPECT_NE(converter, nullptr) << "left to iconv";
        }
        ThreadLocale other(n.same_as);
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(kx::platform::CurrentAnsiCodePage().converter, converter);
    }
}

// The character set is the calling thread's, looked up on every call: a
// thread that changes its locale between calls, and threads with different
// locales at once, each get their own code page.
TEST(CodePageTest, EachCallUsesTheCallingThreadsLocale) {
    const std::u16string text = u"caf\u00E9 \u0100";
    struct Case {
        const char* locale;
        std::string bytes;
    } cases[] = {{"en_US.CP1252", "caf\xE9 A"},
                 {"C.UTF-8", "caf\xC3\xA9 \xC4\x80"},
                 {"ru_RU.CP1251", "cafe A"},
                 {"zh_CN.GBK", "caf\xA8\xA6 \xA8\xA1"},
                 {"en_US.CP1252", "caf\xE9 A"}};
    for (const Case& c : cases) {
        ThreadLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        EXPECT_EQ(HexBytes(kx::ToAnsi(text)), HexBytes(c.bytes)) << c.locale;
    }
    std::vector<std::thread> threads;
    std::vector<std::string> got(2 * std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            const Case& c = cases[i % std::size(cases)];
            ThreadLocale locale(c.locale);
            for (int n = 0; n < 200; ++n) got[i] = kx::ToAnsi(text);
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(HexBytes(got[i]), HexBytes(cases[i % std::size(cases)].bytes));
    }
}

// The conversions into a caller's buffer give what the appending ones give,
// for the text up to its first U+0000, or nothing and leave the buffer as
// it was. Every kind of unit sits at every place of a run of ASCII, so that
// each place within the runs tested a few units at a time is covered.
TEST(CodePageTest, ConversionsIntoABufferAgreeWithTheAppendingOnes) {
    const std::u16string kUnits[] = {u"\u00E9", u"\u20AC", u"\u65E5", u"\u007F", u"\u0080",
                                     u"\U0001F600", std::u16string(1, u'\xD800'),
                                     std::u16string(1, u'\0'), u"\u00E9\u0000\u20AC"};
    std::vector<std::u16string> texts;
    const std::u16string ascii = u"abcdefghijk";
    for (const std::u16string& unit : kUnits) {
        for (std::size_t at = 0; at <= ascii.size(); ++at) {
            texts.push_back(ascii.substr(0, at) + unit + ascii.substr(at));
        }
    }
    texts.push_back(ascii);
    constexpr char kUntouched = '\x5A';
    for (const PageLocale& p : kPages) {
        SCOPED_TRACE(p.locale);
        ThreadLocale locale(p.locale);
        ASSERT_TRUE(locale.ok());
        const kx::platform::AnsiCodePage page = kx::platform::CurrentAnsiCodePage();
        for (const std::u16string& text : texts) {
            SCOPED_TRACE(HexUnits(text));
            const std::u16string before_nul = text.substr(0, text.find(u'\0'));
            std::string expected;
            ASSERT_TRUE(kx::platform::WideToAnsi(before_nul.data(), before_nul.size(), expected));
            std::string out(4 * text.size() + 8, kUntouched);
            const std::size_t bytes =
                kx::platform::WideToAnsiInto(page, text.data(), text.size(), out.data(), out.size());
            EXPECT_EQ(HexBytes(out.substr(0, bytes)), HexBytes(expected));
            EXPECT_EQ(out.find_first_not_of(kUntouched, bytes), std::string::npos);
            // Too little room to be sure of it: nothing written.
            std::string tight(before_nul.size(), kUntouched);
            if (!expected.empty() && expected.size() > before_nul.size()) {
                EXPECT_EQ(kx::platform::WideToAnsiInto(page, text.data(), text.size(),
                                                       tight.data(), tight.size()),
                          0u);
                EXPECT_EQ(tight, std::string(before_nul.size(), kUntouched));
            }

            // And back: the bytes Windows gives for the text.
            std::u16string wide_expected;
            ASSERT_TRUE(kx::platform::AnsiToWide(expected.data(), expected.size(), wide_expected));
            std::u16string wide(expected.size() + 4, u'\x5A');
            const std::size_t units =
                kx::platform::AnsiToWideInto(page, expected.c_str(), wide.data(), wide.size());
            EXPECT_EQ(HexUnits(wide.substr(0, units)), HexUnits(wide_expected));
            EXPECT_EQ(wide.find_first_not_of(u'\x5A', units), std::u16string::npos);
            // Room for one unit fewer than the text gives: no answer.
            if (!wide_expected.empty()) {
                EXPECT_EQ(kx::platform::AnsiToWideInto(page, expected.c_str(), wide.data(),
                                                       wide_expected.size() - 1),
                          0u);
            }
        }
    }
}

// ASCII runs convert several units at a time: a unit converts the same
// wherever it stands among them, at every place of those steps, as it does
// on its own (which no such step takes). The units are those a step's test
// could mistake for ASCII: just past it, with a low byte that is ASCII,
// with the sign bit set, and U+0000, where the copy into a buffer stops.
TEST(CodePageTest, AUnitAmongAsciiConvertsAsItDoesAlone) {
    const char16_t kUnits[] = {0x0001, 0x007F, 0x0080, 0x00E9, 0x00FF, 0x0100, 0x0141,
                               0x20AC, 0x65E5, 0x7F41, 0x8041, 0xFF21, 0xFFFF, 0x0000};
    const std::u16string ascii = u"abcdefghijklmnopqrstu";
    const std::string narrow_ascii = "abcdefghijklmnopqrstu";
    std::vector<const char*> locales;
    for (const PageLocale& p : kPages) locales.push_back(p.locale);
    locales.push_back("C");
    for (const char* name : locales) {
        SCOPED_TRACE(name);
        ThreadLocale locale(name);
        ASSERT_TRUE(locale.ok());
        const kx::platform::AnsiCodePage page = kx::platform::CurrentAnsiCodePage();
        for (const char16_t unit : kUnits) {
            SCOPED_TRACE(Hex4(unit));
            std::string alone;
            ASSERT_TRUE(kx::platform::WideToAnsi(&unit, 1, alone));
            for (std::size_t at = 0; at <= ascii.size(); ++at) {
                SCOPED_TRACE(at);
                const std::u16string text = ascii.substr(0, at) + unit + ascii.substr(at);
                const std::string before = narrow_ascii.substr(0, at);
                const std::string after = narrow_ascii.substr(at);
                std::string whole;
                ASSERT_TRUE(kx::platform::WideToAnsi(text.data(), text.size(), whole));
                EXPECT_EQ(HexBytes(whole), HexBytes(before + alone + after));
                std::string out(3 * text.size(), '\x5A');
                const std::size_t bytes = kx::platform::WideToAnsiInto(
                    page, text.data(), text.size(), out.data(), out.size());
                const std::string expected = unit == 0 ? before : before + alone + after;
                EXPECT_EQ(HexBytes(out.substr(0, bytes)), HexBytes(expected));
            }
        }
    }
}

// ASCII, the C locale's character set, converts as the system's converter
// does.
TEST(CodePageTest, OtherCharacterSets) {
    struct Case {
        std::u16string wide;
        std::string narrow;  // ToAnsi(wide)
        std::string bytes;
        std::u16string from_bytes;  // ToWide(bytes)
    } cases[] = {
        {u"plain", "plain", "plain", u"plain"},
        {u"caf\u00E9", "caf?", "caf\xE9", u"caf\uFFFD"},
        {u"\U0001F600", "??", "\x80\xFF", u"\uFFFD\uFFFD"},
        {u"a\x7F" + std::u16string(1, u'\xD800') + u"b", "a\x7F?b", "a\x7F\xC3\xA9" "b",
         u"a\x7F\uFFFD\uFFFDb"},
    };
    ThreadLocale locale("C");
    ASSERT_TRUE(locale.ok());
    ASSERT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");
    for (const Case& c : cases) {
        EXPECT_EQ(HexBytes(kx::ToAnsi(c.wide)), HexBytes(c.narrow));
        EXPECT_EQ(HexUnits(kx::ToWide(c.bytes.c_str())), HexUnits(c.from_bytes));
    }
}

}  // namespace
