// The data files beside the host and the narrow entry points, as a host
// sees them: each case runs a copy of the host program in a folder of its
// own, holding the library and the data files of that case.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::RunProgram;

// Builds the line the host is expected to print for one wide query: the result in decimal, then
// the units in hex. Wide(4, u"hi") gives "4 0068,0069", while empty text gives the number alone,
// which is also how an emptied destination shows. The result is a separate argument because it
// need not match the text shown.
std::string Wide(int result, std::u16string_view text) {
    return std::to_string(result) + (text.empty() ? "" : " " + kxsign::HexUnits(text, ','));
}

// The UTF-16LE bytes go into a std::string so that they fit in Files beside the UTF-8 contents.
// Building it from iterators keeps the zero bytes, at which a C string would end. The caller puts
// the byte-order mark in front.
std::string Utf16leText(const std::string& utf8) {
    std::u16string text;
    kxsign::Utf8ToUtf16(utf8, text);
    const std::vector<unsigned char> bytes = kxtest::Utf16le(text);
    return std::string(bytes.begin(), bytes.end());
}

// The narrow counterpart of Wide, with two hex digits a byte. The result still counts the bytes of
// the UTF-16 value, not of the narrow text: "caf\xE9" is 4 bytes here but goes with 8.
std::string Narrow(int result, std::string_view bytes) {
    return std::to_string(result) + (bytes.empty() ? "" : " " + kxsign::HexBytes(bytes, ','));
}

// An INI data file as UTF-8 text with signatures filled in.
std::string Ini(const std::string& utf8) {
    // In the input, $hello stands for the signature of "hello", braces enclose signed text that
    // has a comma or space in it, and $!hello gives a signature with one nibble changed.
    return kxsign::Utf16ToUtf8(kxtest::ExpandSignaturesUtf8(utf8));
}

// What the host finds in its own folder. Since an empty string means that the file is absent, a
// file that exists but has no contents cannot be expressed here.
struct Files {
    std::string fallback;  // kxprofile_r.data; empty: no such file
    std::string version;   // kxver.data
};

// Runs the host in a fresh folder holding `files`, on `platform`, with a
// library that carries the signed test table or none.
std::vector<std::string> Host(const kxtest::HostPlatform& platform, bool with_table,
                              const Files& files, std::vector<std::string> args,
                              const std::map<std::string, std::string>& env = {}) {
    kxtest::TempDir dir;
    if (!files.fallback.empty()) kxtest::WriteText(dir / "kxprofile_r.data", files.fallback);
    if (!files.version.empty()) kxtest::WriteText(dir / "kxver.data", files.version);
    // The current directory holds data files that must never be read.
    kxtest::TempDir elsewhere;
    // The decoy entry is validly signed and uses the key most cases ask for. With a bad signature
    // it would be refused anyway, and a lookup in the current directory would go unnoticed; as it
    // is, the "no data file" case would answer hello instead of 0.
    kxtest::WriteText(elsewhere / "kxprofile_r.data", Ini("[kxprofile_r]\nk=hello,$hello\n"));
    kxtest::WriteText(elsewhere / "kxver.data", "[App]\nver=wrong\n");
    // Both folders are locals of this function, so they last until the host has finished and its
    // answers have been collected.
    return kxtest::RunHost(platform, with_table ? "signed" : "none", dir, std::move(args), env,
                           elsewhere.path());
}

// Every case runs on each platform at hand and must give the same answer.
class DataFilesTest : public ::testing::Test {
protected:
    // A template because each test declares its own local Case type. The trace names the platform
    // in a failure, and a return inside `run` skips that one platform, not the remaining ones.
    template <typename Case, typename Fn>
    static void ForEachPlatform(const Case& c, Fn run) {
        for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
            SCOPED_TRACE(platform.name);
            run(platform, c);
        }
    }
};

// Refused entries and absent files both give a bare "0": no value, and a destination left empty. A
// destination that is too small, as with --cap 5 for the six units of hello and its terminator, is
// emptied too but still reports the full 10 bytes. The 0078 after a null destination is the x the
// host's buffer held before the call.
TEST_F(DataFilesTest, FallbackProfileFile) {
    const std::string hello = Ini("[kxprofile_r]\nk=hello,$hello\n");
    // A row's keys are asked in order by one host, and `expected` has one answer for each; options
    // such as --cap add none. In the row with a table loaded, k is validly signed in the file yet
    // answers 0, and the second key proves that the table really was in use.
    struct Case {
        const char* name;
        bool table;
        // The file's exact bytes, so a row can choose its own encoding and line ends. The UTF-16LE
        // row ends its lines in CR LF, and its signature must still match with the carriage return
        // behind it.
        std::string fallback;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } cases[] = {
        {"no data file", false, "", {"k"}, {"0"}},
        {"signed entry", false, hello, {"k"}, {Wide(10, u"hello")}},
        {"keys match regardless of ASCII case", false, hello, {"K"}, {Wide(10, u"hello")}},
        {"space after the comma", false, Ini("[kxprofile_r]\nk=hello, $hello\n"), {"k"}, {"0"}},
        {"second comma", false, Ini("[kxprofile_r]\nk=hello,$hello,\n"), {"k"}, {"0"}},
        {"text after a second comma", false, Ini("[kxprofile_r]\nk=hello,$hello,X\n"), {"k"},
         {"0"}},
        // The value ends at the first comma: a signature of "a,b" is not
        // that of "a", and "b,SIG" is no signature.
        {"a value with a comma, signed whole", false, Ini("[kxprofile_r]\nk=a,b,${a,b}\n"), {"k"},
         {"0"}},
        {"empty value", false, Ini("[kxprofile_r]\nk=,$hello\n"), {"k"}, {"0"}},
        {"no comma", false, Ini("[kxprofile_r]\nk=hello\n"), {"k"}, {"0"}},
        {"flipped nibble", false, Ini("[kxprofile_r]\nk=hello,$!hello\n"), {"k"}, {"0"}},
        {"other section", false, Ini("[other]\nk=hello,$hello\n"), {"k"}, {"0"}},
        {"empty key", false, Ini("[kxprofile_r]\n=hello,$hello\n"), {""}, {"0"}},
        {"null key", false, hello, {"null"}, {"0"}},
        {"inner whitespace is part of the value", false,
         Ini("[kxprofile_r]\nk=hello world,${hello world}\n"), {"k"}, {Wide(22, u"hello world")}},
        {"value too long for the destination", false, hello, {"--cap", "5", "k"}, {"10"}},
        {"null destination", false, hello, {"--null-dest", "k"}, {"10 0078"}},
        {"table loaded: the file is never consulted", true, hello, {"k", "intable"},
         {"0", Wide(28, u"from the table")}},
        {"UTF-16LE file with a byte-order mark", false,
         std::string("\xFF\xFE", 2) + Utf16leText(Ini("[kxprofile_r]\r\nk=hello,$hello\r\n")),
         {"k"}, {Wide(10, u"hello")}},
        {"UTF-8 file with a byte-order mark, non-ASCII key and value", false,
         "\xEF\xBB\xBF" + Ini("[kxprofile_r]\nключ=значение,$значение\n"), {"ключ"},
         {Wide(16, u"значение")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachPlatform(c, [](const kxtest::HostPlatform& p, const Case& k) {
            EXPECT_EQ(Host(p, k.table, {k.fallback, ""}, k.args), k.expected);
        });
    }
}

// A single host process makes all three queries, with a rename before the second and the third. A
// library that kept the file's contents from the first query would answer "first" three times.
TEST_F(DataFilesTest, FallbackFileIsReadAfreshOnEveryQuery) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        // Made anew for each platform, because the host's rename moves the replacement file away.
        kxtest::TempDir source;
        const std::string replacement = source / "new.data";
        kxtest::WriteText(replacement, Ini("[kxprofile_r]\nk=second,$second\n"));
        // DIR stands for the host's own folder, which Host creates and this test cannot name. The
        // results follow the lengths: "first" is 5 units, so 10 bytes, "second" is 6, so 12, and
        // with the file renamed away the answer is 0.
        EXPECT_EQ(Host(platform, false, {Ini("[kxprofile_r]\nk=first,$first\n"), ""},
                       {"k", "--rename", replacement, "DIR/kxprofile_r.data", "k", "--rename",
                        "DIR/kxprofile_r.data", "DIR/gone.data", "k"}),
                  (std::vector<std::string>{Wide(10, u"first"), Wide(12, u"second"), "0"}));
    }
}

// Each case starts a new host, so its 16 threads make the first queries of that process, when
// anything the library sets up on first use is not yet in place.
TEST_F(DataFilesTest, ConcurrentFirstQueriesOnEachRoad) {
    // Both files are present in each case; the function asked and the table flag decide which
    // source has to answer.
    const Files files{Ini("[kxprofile_r]\nk=hello,$hello\n"), "[App]\nver=2.1.0\n"};
    struct Case {
        const char* name;
        bool table;
        std::vector<std::string> args;
        std::string answer;
    } cases[] = {
        {"the table", true, {"--threads", "16", "intable"}, Wide(28, u"from the table")},
        {"the fallback file", false, {"--threads", "16", "k"}, Wide(10, u"hello")},
        {"the version file", false, {"--fn", "KxVerGetW", "--threads", "16", "App"},
         Wide(10, u"2.1.0")},
        {"the narrow forms", false, {"--fn", "KxProfileGetA", "--threads", "16", "k"},
         Narrow(10, "hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachPlatform(c, [&files](const kxtest::HostPlatform& p, const Case& k) {
            // The parentheses make this 16 copies of the answer, one for each thread. As they are
            // all equal, the order in which threads finish does not matter, but a lost answer
            // fails the comparison.
            EXPECT_EQ(Host(p, k.table, files, k.args), std::vector<std::string>(16, k.answer));
        });
    }
}

// The result tells the outcomes apart: -1 for a null or empty name, with the destination
// untouched, and 0 for an absent file, section or version, with the destination emptied. Unlike
// profile entries, versions carry no signature.
TEST_F(DataFilesTest, VersionQuery) {
    // Other has an empty ver followed by another key, so the expected 0 also shows that x is not
    // taken for the version.
    const std::string versions = "[App]\nver=2.1.0\n[Other]\nver=\nname=x\n";
    struct Case {
        const char* name;
        std::string version;
        std::vector<std::string> args;
        std::string expected;
        bool table = false;
    } cases[] = {
        {"recorded version", versions, {"App"}, Wide(10, u"2.1.0")},
        {"section names match regardless of case", versions, {"aPP"}, Wide(10, u"2.1.0")},
        {"empty version", versions, {"Other"}, "0"},
        {"no such application", versions, {"Missing"}, "0"},
        {"no version file", "", {"App"}, "0"},
        {"null name leaves the destination alone", versions, {"null"}, "-1 0078"},
        {"empty name leaves the destination alone", versions, {""}, "-1 0078"},
        {"too small: emptied, full size", versions, {"--cap", "5", "App"}, "10"},
        {"capacity 0", versions, {"--cap", "0", "App"}, "10 0078"},
        {"null destination", versions, {"--null-dest", "App"}, "10 0078"},
        {"version query with a table loaded", versions, {"App"}, Wide(10, u"2.1.0"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachPlatform(c, [](const kxtest::HostPlatform& p, const Case& k) {
            // The case is const, so its arguments are copied before the function name is put in
            // front. Without --fn the host asks for a profile value, as the fallback file cases
            // do.
            std::vector<std::string> args = k.args;
            args.insert(args.begin(), {"--fn", "KxVerGetW"});
            EXPECT_EQ(Host(p, k.table, {"", k.version}, args),
                      std::vector<std::string>{k.expected});
        });
    }
}

// The narrow functions report the size of the wide value, and on a missing key they leave the
// destination alone (78 is the x already there). The long value needs a capacity of 1501, 1500
// characters and the terminator, and reports 3000.
TEST_F(DataFilesTest, NarrowFormsReturnTheWideResults) {
    // Names around the 256 units a narrow name converts into on the stack
    // (one for the terminator): each a prefix of the next, so that a name
    // cut to fit would find another's value. The table holds the same.
    const std::string n255(255, 'n'), n256(256, 'n'), n257(257, 'n'), n258(258, 'n');
    // The name of 258 units is left out of both files on purpose. Cut to 257 it would find "257"
    // instead of nothing, and the name of 257 cut to 256 would answer "256". Those values have
    // equal sizes, so only the text gives such a cut away.
    const Files files{Ini("[kxprofile_r]\nk=hello,$hello\n" + n255 + "=255,$255\n" + n256 +
                          "=256,$256\n" + n257 + "=257,$257\n"),
                      "[App]\nver=2.1.0\n[" + n255 + "]\nver=255\n[" + n256 + "]\nver=256\n[" +
                          n257 + "]\nver=257\n"};
    struct Case {
        const char* name;
        bool table;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"profile from the table", true, {"--fn", "KxProfileGetA", "intable"},
         Narrow(28, "from the table")},
        {"profile from the fallback file", false, {"--fn", "KxProfileGetA", "k"},
         Narrow(10, "hello")},
        {"missing key leaves the destination alone", false, {"--fn", "KxProfileGetA", "nothing"},
         "0 78"},
        {"null key", false, {"--fn", "KxProfileGetA", "null"}, "0 78"},
        {"empty key", false, {"--fn", "KxProfileGetA", ""}, "0 78"},
        {"too small: emptied, wide result", false, {"--fn", "KxProfileGetA", "--cap", "5", "k"},
         "10"},
        {"capacity 0", false, {"--fn", "KxProfileGetA", "--cap", "0", "k"}, "10 78"},
        {"null destination", false, {"--fn", "KxProfileGetA", "--null-dest", "k"}, "10 78"},
        {"a value longer than 1024 units comes through whole", true,
         {"--fn", "KxProfileGetA", "--cap", "1501", "long"}, Narrow(3000, std::string(1500, 'x'))},
        {"version", false, {"--fn", "KxVerGetA", "App"}, Narrow(10, "2.1.0")},
        {"version of a null name", false, {"--fn", "KxVerGetA", "null"}, "-1 78"},
        {"version of an empty name", false, {"--fn", "KxVerGetA", ""}, "-1 78"},
        {"missing version leaves the destination alone", false, {"--fn", "KxVerGetA", "None"},
         "0 78"},
        {"table name of 255 units", true, {"--fn", "KxProfileGetA", n255}, Narrow(6, "255")},
        {"table name of 256 units", true, {"--fn", "KxProfileGetA", n256}, Narrow(6, "256")},
        {"table name of 257 units", true, {"--fn", "KxProfileGetA", n257}, Narrow(6, "257")},
        {"table name of 258 units, not there", true, {"--fn", "KxProfileGetA", n258}, "0 78"},
        {"fallback name of 255 units", false, {"--fn", "KxProfileGetA", n255}, Narrow(6, "255")},
        {"fallback name of 256 units", false, {"--fn", "KxProfileGetA", n256}, Narrow(6, "256")},
        {"fallback name of 257 units", false, {"--fn", "KxProfileGetA", n257}, Narrow(6, "257")},
        {"fallback name of 258 units, not there", false, {"--fn", "KxProfileGetA", n258}, "0 78"},
        {"application of 255 units", false, {"--fn", "KxVerGetA", n255}, Narrow(6, "255")},
        {"application of 256 units", false, {"--fn", "KxVerGetA", n256}, Narrow(6, "256")},
        {"application of 257 units", false, {"--fn", "KxVerGetA", n257}, Narrow(6, "257")},
        {"application of 258 units, not there", false, {"--fn", "KxVerGetA", n258}, "0 78"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachPlatform(c, [&files](const kxtest::HostPlatform& p, const Case& k) {
            EXPECT_EQ(Host(p, k.table, files, k.args), std::vector<std::string>{k.expected});
        });
    }
}

// The same locales select the same code pages on both platforms: on Linux
// through their character sets, under Wine through their language and
// territory. UTF-8 is a Linux code page only.
TEST_F(DataFilesTest, NarrowFormsInEachCodePage) {
    // Sizes stay those of the UTF-16 value whatever the code page makes of it: cafe is 4 units and
    // reports 8, though its last letter takes one byte in 1252 and two in GBK. The smile is one
    // character but a surrogate pair, hence 4 and two question marks.
    struct Case {
        const char* locale;
        std::string key;  // bytes in the locale's code page, as hex: for the host
        std::string expected;
        // Defaults to false, so that only the UTF-8 rows have to set it.
        bool linux_only = false;
    } cases[] = {
        {"C.UTF-8", "cafe", Narrow(8, "caf\xC3\xA9"), true},
        {"C.UTF-8", "kanji", Narrow(4, "\xE6\x97\xA5\xE6\x9C\xAC"), true},
        {"C.UTF-8", "smile", Narrow(4, "\xF0\x9F\x98\x80"), true},
        {"en_US.CP1252", "cafe", Narrow(8, "caf\xE9")},
        // Characters the code page lacks become one "?" a code unit; the
        // result still counts the UTF-16 units.
        {"en_US.CP1252", "kanji", Narrow(4, "??")},
        {"en_US.CP1252", "smile", Narrow(4, "??")},
        {"ru_RU.CP1251", "ru", Narrow(12, "\xEF\xF0\xE8\xE2\xE5\xF2")},
        {"ru_RU.CP1251", "hex:EA,EB,FE,F7", Narrow(16, "\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5")},
        {"ja_JP.WINDOWS-31J", "kanji", Narrow(4, "\x93\xFA\x96\x7B")},
        {"zh_CN.GBK", "kanji", Narrow(4, "\xC8\xD5\xB1\xBE")},
        {"zh_CN.GBK", "cafe", Narrow(8, "caf\xA8\xA6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.key);
        // LOCPATH makes glibc look for locales in the test's own folder, and LC_ALL overrides LANG
        // and the other LC_ variables, so the caller's settings do not choose the code page.
        const std::map<std::string, std::string> env = {{"LOCPATH", KX_TEST_LOCALES},
                                                        {"LC_ALL", c.locale}};
        ForEachPlatform(c, [&env](const kxtest::HostPlatform& p, const Case& k) {
            if (p.wine && k.linux_only) return;
            // No data files are written here, so the values can come only from the table.
            EXPECT_EQ(Host(p, true, {}, {"--fn", "KxProfileGetA", k.key}, env),
                      std::vector<std::string>{k.expected});
        });
    }
}

}  // namespace
