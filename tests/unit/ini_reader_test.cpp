// The Linux INI reader against the answers of the Windows one, recorded
// under Wine (tests/recorders/ini/make_fixtures.sh) in tests/data/ini/cases.tsv, case
// by case, and in sweep.tsv, by character class (tests/recorders/ini/make_sweep.py).
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_ini.h"

namespace {

using kx::platform::posix::IniRead;
using kx::platform::posix::ReadIniValue;

const std::string kIniDir = std::string(KX_TEST_DATA_DIR) + "/ini/";

struct Case {
    std::string table;
    int line = 0;
    std::string file;
    std::u16string section, key, fallback;
    std::size_t size = 0;
    std::string codepage;
    std::size_t count = 0;
    // Inside the caller's buffer only: what Wine wrote before it (a bug of
    // its own) is no answer the reader can give.
    std::u16string written;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error(std::string("bad hex digit '") + c + "'");
}

char16_t Unit(const std::string& hex) {
    if (hex.size() != 4) throw std::runtime_error("bad unit '" + hex + "'");
    unsigned value = 0;
    for (char c : hex) value = value * 16 + static_cast<unsigned>(HexDigit(c));
    return static_cast<char16_t>(value);
}

std::u16string Unescape(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) throw std::runtime_error("non-ASCII field");
        if (c != '\\') {
            out.push_back(static_cast<char16_t>(c));
            continue;
        }
        if (++i == text.size()) throw std::runtime_error("escape at end of field");
        switch (text[i]) {
            case '\\': out.push_back(u'\\'); break;
            case 't': out.push_back(u'\t'); break;
            case 'n': out.push_back(u'\n'); break;
            case 'r': out.push_back(u'\r'); break;
            case 's': out.push_back(u' '); break;
            case 'u':
                out.push_back(Unit(text.substr(i + 1, 4)));
                i += 4;
                break;
            default: throw std::runtime_error("unknown escape");
        }
    }
    return out;
}

std::u16string ParseWritten(const std::string& text) {
    std::u16string out;
    if (text == "-") return out;
    std::istringstream tokens(text);
    std::string token;
    while (tokens >> token) {
        if (token == "-") continue;
        if (token[0] == '<') continue;
        const std::size_t star = token.find('*');
        const std::size_t run =
            star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
        out.append(run, Unit(token.substr(0, star)));
    }
    return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

struct Table {
    std::vector<Case> cases;
    std::string error;
};

void LoadRows(const std::string& name, Table& t) {
    std::ifstream in(kIniDir + name);
    if (!in) {
        t.error += "cannot open " + kIniDir + name + "\n";
        return;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        try {
            const std::vector<std::string> f = SplitTabs(line);
            if (f.size() != 8) throw std::runtime_error("expected 8 fields");
            if (f[6].empty()) throw std::runtime_error("no answer recorded");
            Case c;
            c.table = name;
            c.line = number;
            c.file = f[0];
            c.section = Unescape(f[1]);
            c.key = Unescape(f[2]);
            c.fallback = Unescape(f[3]);
            c.size = std::stoul(f[4]);
            c.codepage = f[5];
            c.count = std::stoul(f[6]);
            c.written = ParseWritten(f[7]);
            t.cases.push_back(std::move(c));
        } catch (const std::exception& e) {
            t.error += name + " line " + std::to_string(number) + ": " + e.what() + "\n";
        }
    }
}

const Table& LoadTable() {
    static const Table table = [] {
        Table t;
        LoadRows("cases.tsv", t);
        return t;
    }();
    return table;
}

// The sweep's rows, thousands of them, are checked a file at a time.
const Table& LoadSweep() {
    static const Table table = [] {
        Table t;
        LoadRows("sweep.tsv", t);
        return t;
    }();
    return table;
}

std::string Hex(const std::u16string& units) {
    std::string out;
    char buffer[8];
    for (char16_t u : units) {
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ",
                      static_cast<unsigned>(u));
        out += buffer;
    }
    return out.empty() ? "-" : out;
}

// The charsets glibc names the Windows code pages by, and locales that
// may carry them (54936 and 51932, GB18030 and EUC-JP, go through iconv).
struct CodePageLocale {
    const char* codepage;
    std::vector<std::string> charsets;
    std::vector<std::string> names;
    const char* localedef;
};

const std::vector<CodePageLocale>& KnownLocales() {
    static const std::vector<CodePageLocale> known = {
        {"1252", {"CP1252"}, {"en_US.CP1252", "en_US.cp1252", "C.CP1252"}, "-f CP1252 -i en_US"},
        {"932", {"WINDOWS-31J", "CP932"}, {"ja_JP.WINDOWS-31J", "ja_JP.CP932", "ja_JP.cp932"},
         "-f WINDOWS-31J -i ja_JP"},
        {"936", {"GBK", "CP936"}, {"zh_CN.GBK", "zh_CN.gbk", "zh_CN.CP936"}, "-f GBK -i zh_CN"},
        {"1251", {"CP1251"}, {"ru_RU.CP1251", "ru_RU.cp1251"}, "-f CP1251 -i ru_RU"},
        {"65001", {"UTF-8"}, {"C.UTF-8", "C.utf8", "en_US.UTF-8"}, "-f UTF-8 -i en_US"},
        {"54936", {"GB18030"}, {"zh_CN.GB18030", "zh_CN.gb18030"}, "-f GB18030 -i zh_CN"},
        {"51932", {"EUC-JP"}, {"ja_JP.EUC-JP", "ja_JP.eucJP"}, "-f EUC-JP -i ja_JP"},
        {"ascii", {"ANSI_X3.4-1968"}, {"C", "POSIX"}, "(the C locale)"},
    };
    return known;
}

const CodePageLocale* FindKnown(const std::string& codepage) {
    for (const auto& k : KnownLocales()) {
        if (codepage == k.codepage) return &k;
    }
    return nullptr;
}

// Makes the calling thread's LC_CTYPE one whose charset is the code page,
// as the ANSI code page follows the locale on Linux.
class ThreadCodePage {
public:
    explicit ThreadCodePage(const CodePageLocale& wanted) {
        for (const std::string& name : wanted.names) {
            locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
            if (loc == static_cast<locale_t>(0)) continue;
            const std::string charset = nl_langinfo_l(CODESET, loc);
            for (const std::string& c : wanted.charsets) {
                if (charset == c) locale_ = loc;
            }
            if (locale_ != static_cast<locale_t>(0)) break;
            freelocale(loc);
        }
        if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
    }
    ~ThreadCodePage() {
        if (locale_ == static_cast<locale_t>(0)) return;
        uselocale(previous_);
        freelocale(locale_);
    }
    ThreadCodePage(const ThreadCodePage&) = delete;
    ThreadCodePage& operator=(const ThreadCodePage&) = delete;

    bool ok() const { return locale_ != static_cast<locale_t>(0); }

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

std::string Describe(const Case& c) {
    std::ostringstream out;
    out << c.table << " line " << c.line << ": " << c.file << " [" << Hex(c.section) << "] key "
        << Hex(c.key) << " size " << c.size << " code page " << c.codepage;
    return out.str();
}

void PrintTo(const Case& c, std::ostream* out) { *out << Describe(c); }

IniRead Read(const std::string& path, const Case& c,
             std::size_t chunk_bytes = kx::platform::posix::kIniChunkBytes) {
    return ReadIniValue(path, c.section, c.key, c.fallback, c.size, chunk_bytes);
}

void ExpectAnswer(const IniRead& got, const Case& c) {
    EXPECT_EQ(Hex(got.written), Hex(c.written)) << Describe(c);
    EXPECT_EQ(got.count, c.count) << Describe(c);
}

void CheckRow(const Case& c, std::size_t chunk_bytes = kx::platform::posix::kIniChunkBytes) {
    if (c.codepage == "-") {
        ExpectAnswer(Read(kIniDir + c.file, c, chunk_bytes), c);
        return;
    }
    const CodePageLocale* known = FindKnown(c.codepage);
    ASSERT_NE(known, nullptr) << Describe(c) << ": no locale is known for this code page";
    const ThreadCodePage locale(*known);
    if (!locale.ok()) {
        GTEST_SKIP() << Describe(c) << ": no locale with charset " << known->charsets[0]
                     << " (tried " << known->names[0] << "); make one with `localedef "
                     << known->localedef << " DIR/" << known->names[0]
                     << "` and run with LOCPATH=DIR";
    }
    ExpectAnswer(Read(kIniDir + c.file, c, chunk_bytes), c);
}

class WindowsAnswers : public testing::TestWithParam<Case> {};

TEST_P(WindowsAnswers, Match) { CheckRow(GetParam()); }

std::string RowName(const testing::TestParamInfo<Case>& info) {
    std::string name = (info.param.table == "cases.tsv" ? "L" : "Sweep") +
                       std::to_string(info.param.line) + "_";
    for (char ch : info.param.file) {
        if (ch == '.') break;
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsAnswers, testing::ValuesIn(LoadTable().cases), RowName);

TEST(IniCasesTable, LoadsCompletely) {
    const Table& table = LoadTable();
    EXPECT_EQ(table.error, "");
    EXPECT_GT(table.cases.size(), 100u);
    for (const Case& c : table.cases) {
        EXPECT_TRUE(c.codepage == "-" || FindKnown(c.codepage) != nullptr) << Describe(c);
        EXPECT_LE(c.written.size(), c.size) << Describe(c) << ": Wine wrote past the buffer";
    }
}

std::vector<std::string> SweepFiles() {
    std::vector<std::string> files;
    for (const Case& c : LoadSweep().cases) {
        if (std::find(files.begin(), files.end(), c.file) == files.end()) files.push_back(c.file);
    }
    return files;
}

class SweptAnswers : public testing::TestWithParam<std::string> {};

TEST_P(SweptAnswers, MatchEveryRow) {
    for (const Case& c : LoadSweep().cases) {
        if (c.file == GetParam()) CheckRow(c);
    }
}

std::string SweepName(const testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char ch : info.param) {
        if (ch == '.') break;
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sweep, SweptAnswers, testing::ValuesIn(SweepFiles()), SweepName);

// The reader takes the file in pieces; where they are cut changes no
// answer. Every recorded row again, read a few bytes at a time, so that
// every character, line end and byte order mark of the corpus falls across
// a cut somewhere.
TEST(IniPieces, EveryRecordedAnswerHoldsWhereverTheFileIsCut) {
    for (const Table* table : {&LoadTable(), &LoadSweep()}) {
        for (const Case& c : table->cases) {
            std::ifstream in(kIniDir + c.file, std::ios::binary | std::ios::ate);
            const auto bytes = static_cast<std::size_t>(in.tellg());
            const std::vector<std::size_t> pieces =
                bytes <= 4096 ? std::vector<std::size_t>{1, 2, 3}
                              : std::vector<std::size_t>{61};
            for (const std::size_t chunk : pieces) {
                SCOPED_TRACE("read " + std::to_string(chunk) + " bytes at a time");
                CheckRow(c, chunk);
            }
        }
    }
}

TEST(IniSweepTable, LoadsCompletely) {
    const Table& table = LoadSweep();
    EXPECT_EQ(table.error, "");
    for (const Case& c : table.cases) {
        EXPECT_TRUE(c.codepage == "-" || FindKnown(c.codepage) != nullptr) << Describe(c);
        EXPECT_LE(c.written.size(), c.size) << Describe(c) << ": Wine wrote past the buffer";
    }
    for (const std::string& file : SweepFiles()) {
        EXPECT_TRUE(std::ifstream(kIniDir + file).good()) << file << " is missing";
    }
}

std::vector<Case> RowsFor(const std::string& file) {
    std::vector<Case> rows;
    for (const Case& c : LoadTable().cases) {
        if (c.file == file) rows.push_back(c);
    }
    return rows;
}

const Case* RowFor(const std::string& file, const std::u16string& section,
                   const std::u16string& key) {
    for (const Case& c : LoadTable().cases) {
        if (c.file == file && c.section == section && c.key == key && c.codepage == "-") return &c;
    }
    return nullptr;
}

class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "kxini.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        EXPECT_TRUE(out) << "cannot write " << path;
        files_.push_back(path);
        return path;
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

using IniFileTest = ScratchDir;

// A cache keyed on the path would answer the second read with the first
// file's value.
TEST_F(IniFileTest, ReadsTheFileAfreshEachCall) {
    const std::vector<std::string> sources = {"lf.ini", "cr.ini", "crlf.ini"};
    std::string path;
    for (const std::string& source : sources) {
        const Case* row = RowFor(source, u"s", u"k");
        ASSERT_NE(row, nullptr) << source;
        path = Write("same.ini", Slurp(kIniDir + source));
        ExpectAnswer(Read(path, *row), *row);
    }
}

// long.ini blown up to the size limit: the first value is no longer 70 KB
// but 64 MiB of 'x', so every row that cannot tell the two apart must still
// hold, and the keys after the line must still be reached.
TEST_F(IniFileTest, LineAsLongAsTheSizeLimitKeepsTheSmallFilesAnswers) {
    std::string bytes = Slurp(kIniDir + "long.ini");
    const std::string run(70000, 'x');
    const std::size_t at = bytes.find(run);
    ASSERT_NE(at, std::string::npos);
    bytes.insert(at, std::string(kx::platform::kMaxIniFileBytes - bytes.size(), 'x'));
    const std::string path = Write("huge.ini", bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    int checked = 0;
    for (const Case& c : RowsFor("long.ini")) {
        if (c.key == u"long" && c.size > run.size()) continue;
        ExpectAnswer(Read(path, c), c);
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::u16string TextOf(const std::string& path, std::size_t chunk_bytes) {
    std::u16string text;
    const bool read = kx::platform::posix::ReadIniText(
        path,
        [&](std::u16string_view piece) {
            text += piece;
            return true;
        },
        chunk_bytes);
    EXPECT_TRUE(read) << path;
    return text;
}

// What a BOM-less file is: its bytes converted whole, as Windows converts
// them.
std::u16string WholeAnsi(const std::string& bytes) {
    std::u16string text;
    EXPECT_TRUE(kx::platform::AnsiToWide(bytes.data(), bytes.size(), text));
    return text;
}

// ANSI text that tempts a careless cut: double-byte characters whose trail
// byte is below 0x80 (a backslash, '@', a letter), runs far longer than a
// piece with no two ASCII bytes in a row, a lead byte before a line end;
// bytes that do not decode, where what a broken sequence becomes depends on
// the bytes after it (UTF-8's "E2 41" or "F2 71 30": U+FFFD then the
// letters, but one U+FFFD for all of it at the end of the text), four-byte
// characters of digits (GB18030), three-byte ones (EUC-JP). Read a few bytes
// at a time, it decodes to what it decodes to whole.
TEST_F(IniFileTest, AnsiTextIsTheSameWhereverTheFileIsCut) {
    struct Sample {
        const char* codepage;
        std::string bytes;
    } samples[] = {
        {"932", "[s]\r\nk=" + Repeat("\x95\x5C\x83\x5C\x81\x40" "a", 40) + "\x81\r\n" +
                    Repeat("\x82\xA0\x83\x5C", 400) + "\r\nj=\x83\x5C\\\x95\x5C\r\n"},
        {"932", "[s]\r\nk=" + Repeat("\xFD\x40", 300) + Repeat("\x81", 30) + "\x81"},
        {"936", "[s]\r\nk=" + Repeat("\x81\x40\xB0\xA1\x81\x7E", 40) + "\r\n" +
                    Repeat("\xB0\xA1\x81\x40", 400) + "=\x81\x5C\r\n"},
        {"1252", "[s]\r\nk=" + Repeat("\xE9\x80\x81\xFF", 400) + "\r\n"},
        // Broken four-byte sequences, F0-F4 then ASCII, after none, one and
        // two of their continuation bytes; valid ones; and one cut short by
        // the end of the file.
        {"65001", "[s]\r\nk=" + Repeat("\xF0" "A\xF1\x80" "B\xF2\x80\x80" "C\xF3" "1\xF4\x8F" "2", 30) +
                      Repeat("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 20) + "\r\nj=v\xF2\x71\x30\r\n" +
                      "m=\xF0\x9F\x98"},
        {"65001", "[s]\r\nk=" + Repeat("\xE2" "A", 300) + Repeat("\x81\x40", 300) +
                      Repeat("\xE0\x80", 300) + Repeat("\xC3", 300) + Repeat("\xFF", 300) +
                      "\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF\r\nj=after\r\n"},
        {"54936", "[s]\r\nk=" + Repeat("\x81\x30\x81\x30\x95\x32\x82\x36\xB0\xA1", 60) +
                      Repeat("\x81\x30\x81", 100) + "\r\nj=\x81\x30\x81\x30\x81\x30"},
        {"51932", "[s]\r\nk=" + Repeat("\xA4\xA2\x8F\xB0\xA1\x8E\xB1", 60) +
                      Repeat("\xA4\x41\x8F\xB0", 100) + "\r\nj=\xA4\xA2\x8F"},
        {"ascii", "[s]\r\nk=" + Repeat("\x81\x40\xFF", 300) + "\r\n"},
    };
    for (const Sample& c : samples) {
        SCOPED_TRACE(std::string("code page ") + c.codepage);
        const ThreadCodePage locale(*FindKnown(c.codepage));
        if (!locale.ok()) GTEST_SKIP() << "no locale for code page " << c.codepage;
        const std::string path = Write("pieces.ini", c.bytes);
        const std::u16string whole = WholeAnsi(c.bytes);
        ASSERT_FALSE(whole.empty());
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                                  std::size_t{5}, std::size_t{6}, std::size_t{7}, std::size_t{8},
                                  std::size_t{9}, std::size_t{61}, c.bytes.size() + 1}) {
            EXPECT_TRUE(TextOf(path, chunk) == whole) << "read " << chunk << " bytes at a time";
        }
    }
}

// At the size a query reads at once, in a UTF-8 locale: a four-byte
// sequence broken by ASCII whose lead byte is the last byte of a piece, or
// whose lead and one or two continuation bytes end it, decodes as in the
// whole file, and the key after it is found.
TEST_F(IniFileTest, BrokenFourByteSequenceAtThePiecesEnd) {
    const ThreadCodePage locale(*FindKnown("65001"));
    ASSERT_TRUE(locale.ok());
    const std::size_t piece = kx::platform::posix::kIniChunkBytes;
    const std::string head = "[s]\r\nk=";
    for (unsigned lead = 0xF0; lead <= 0xF4; ++lead) {
        // Continuation bytes each lead allows, then ASCII.
        const std::string more(1, static_cast<char>(lead == 0xF0 ? 0x90 : 0x80));
        for (const std::string& tail :
             {std::string("A"), more + "A", more + "\x80" "A", more + "\x80" "\r\n"}) {
            for (std::size_t before_end = 0; before_end < 3; ++before_end) {
                SCOPED_TRACE(testing::Message() << std::hex << lead << " " << before_end);
                std::string bytes = head + std::string(piece - 1 - before_end - head.size(), 'x');
                bytes += static_cast<char>(lead) + tail + "bc\r\nj=after\r\n";
                const std::string path = Write("edge.ini", bytes);
                EXPECT_TRUE(TextOf(path, piece) == WholeAnsi(bytes));
                const IniRead got = ReadIniValue(path, u"s", u"j", u"DEF", 64);
                EXPECT_EQ(got.written, std::u16string(u"after\0", 6));
            }
        }
    }
}

// A file is read up to a size limit: one that is larger reads as a missing
// file, its size taken when it is opened. The files are sparse: their
// zeros take no disk space.
TEST_F(IniFileTest, AFileOverTheSizeLimitReadsAsMissing) {
    const std::uint64_t limit = kx::platform::kMaxIniFileBytes;
    ASSERT_GE(limit, std::uint64_t{64} << 20);
    struct Sized {
        std::uint64_t size;
        bool read;
    } cases[] = {{limit - 1, true}, {limit, true}, {limit + 1, false},
                 {std::uint64_t{64} << 30, false}};
    for (const Sized& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = Write("big.ini", "[s]\r\nk=v\r\n");
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        const IniRead got = ReadIniValue(path, u"s", u"k", u"DEF", 64);
        EXPECT_EQ(got.written, c.read ? std::u16string(u"v\0", 2) : std::u16string(u"DEF\0", 4));
        // The zeros after the line are one more line, of the key "".
        EXPECT_EQ(kx::platform::posix::ListIniSection(path, u"s").size(), c.read ? 2u : 0u);
        std::size_t pieces = 0;
        EXPECT_EQ(kx::platform::posix::ReadIniText(path, [&](std::u16string_view) {
                      ++pieces;
                      return false;
                  }),
                  c.read);
        EXPECT_EQ(pieces, c.read ? 1u : 0u);
    }
}

// A file that grows past the limit while it is read stops there and reads
// as missing; one that stays within it is read to its end. (The limit is
// the reader's argument here, so that a few bytes stand for 64 MiB.)
TEST_F(IniFileTest, AFileThatGrowsPastTheLimitWhileReadReadsAsMissing) {
    const std::string head = "[s]\r\nk=v\r\n";
    for (const std::size_t growth : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
        SCOPED_TRACE(growth);
        const std::string path = Write("growing.ini", head);
        std::u16string text;
        const bool read = kx::platform::posix::ReadIniText(
            path,
            [&](std::u16string_view piece) {
                if (text.empty()) {
                    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(growth, 'x');
                }
                text += piece;
                return true;
            },
            4, head.size());
        EXPECT_EQ(read, growth == 0);
        EXPECT_LE(text.size(), head.size());
    }
}

// One line of '[' and nothing else never closes a header, so the section
// is missing and the answer is a missing file's.
TEST_F(IniFileTest, EndlessUnclosedHeaderReadsAsMissingSection) {
    const std::string path = Write("brackets.ini", std::string(64u << 20, '['));
    const std::vector<Case> rows = RowsFor("nosuch.ini");
    ASSERT_GE(rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) ExpectAnswer(Read(path, rows[i]), rows[i]);
}

// Junk in every encoding the reader tells apart: whatever it finds, it
// stays inside the buffer and leaves a terminated text of `count` units.
TEST_F(IniFileTest, JunkStaysInsideTheBuffer) {
    std::mt19937 random(20240611);
    const std::string alphabet("[]=;\"' \t\r\n\0kKs\x80\x81\xC3\xE3\xED\xF0\xFF", 22);
    const std::vector<std::string> marks = {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"};
    const std::vector<std::u16string> names = {u"", u"s", u"k", u"[", u"="};
    for (const std::string& mark : marks) {
        std::string bytes = mark;
        for (int i = 0; i < (1 << 20); ++i) {
            const auto pick = random();
            bytes.push_back(pick & 1 ? alphabet[pick / 2 % alphabet.size()]
                                     : static_cast<char>(pick >> 8));
        }
        const std::string path = Write("junk.ini", bytes);
        for (const std::u16string& section : names) {
            for (const std::u16string& key : names) {
                for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2},
                                         std::size_t{64}}) {
                    const IniRead got = ReadIniValue(path, section, key, u"\"d\"", size);
                    ASSERT_LE(got.written.size(), size);
                    if (size == 0) {
                        EXPECT_EQ(got.count, 0u);
                        continue;
                    }
                    ASSERT_LT(got.count, got.written.size());
                    EXPECT_EQ(got.written[got.count], u'\0');
                    EXPECT_EQ(got.written.find(u'\0'), got.count);
                }
            }
        }
    }
}

}  // namespace
