// Allocation failures on every road: alloc_fail runs the exported queries
// with the N-th allocation failing (the library's operator new and the
// crypto's and C library's malloc alike), N = 1, 2, ... until a run reaches
// no N-th allocation, each N in a fresh process.
//
// What a failed allocation may give, query by query: no answer (result 0,
// the wide destination emptied, the narrow one left as it was), or the
// whole answer when the failure was absorbed on the way (LibTomCrypt, for
// one, tries another key form when its first decoding runs out of memory).
// Never a crash, an exception across an export, a write beyond the
// terminator, a result that claims a value the destination does not hold,
// -1 for a name that was given, or a leak. A failure during the once-only
// set-up leaves every profile query of the process without an answer: the
// table is loaded whole or not at all, and the fallback file never stands in
// for it. A failure while the host directory is found (once per process)
// leaves the process without data files, so later queries answer 0 too.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"
#include "utf.h"

namespace {

struct Entry {
    std::string key;  // UTF-8
    std::string value;
};

const std::string kLongX(1500, 'x');
const std::string kLongY(1500, 'y');

// The library's table: the "table" roads query every entry.
const std::vector<Entry> kTable = {
    {"first-key-of-the-table", "first value of the table"},
    {"second-key-of-the-table", "second value of the table"},
    {"third-key-of-the-table", "third value of the table"},
    {"ключ-таблицы", "значение таблицы"},
    {"long-value-of-the-table", kLongX},
};

// The fallback file: its first entry would stand in for the table's.
const std::vector<Entry> kFallback = {
    {"first-key-of-the-table", "stand-in from the file"},
    {"fallback-key-of-the-file", "value from the file"},
    {"ключ-файла", "значение файла"},
    {"long-value-of-the-file", kLongY},
};

std::u16string U16(const std::string& utf8) {
    std::u16string text;
    kxsign::Utf8ToUtf16(utf8, text);
    return text;
}

std::u16string SignedLine(const Entry& e) {
    const std::u16string value = U16(e.value);
    const std::string sig = kxtest::Sign(value);
    return U16(e.key) + u"=" + value + u"," + std::u16string(sig.begin(), sig.end());
}

// "RESULT TEXT" as alloc_fail prints a query that handed out `value`.
std::string Full(const std::string& value) {
    return std::to_string(2 * U16(value).size()) + " " + value;
}

struct Road {
    const char* name;
    bool setup;   // the queries' first call runs the table set-up
    bool narrow;  // narrow forms: no answer leaves the destination as it was
    std::vector<std::string> answers;  // each query's line when nothing failed
};

const std::vector<Road>& Roads() {
    static const std::vector<Road> roads = {
        {"table", true, false,
         {Full("first value of the table"), Full("second value of the table"),
          Full("third value of the table"), Full("значение таблицы"), Full(kLongX)}},
        {"fallback", false, false, {Full("value from the file")}},
        {"version", false, false, {Full("2.1.0 long version text")}},
        {"table-narrow", false, true,
         {Full("first value of the table"), Full("значение таблицы"), Full(kLongX)}},
        {"fallback-narrow", false, true,
         {Full("value from the file"), Full("значение файла"), Full(kLongY)}},
        {"version-narrow", false, true, {Full("2.1.0 long version text"), Full("версия 2")}},
    };
    return roads;
}

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

struct Outcome {
    int status = -1;
    std::string err;
    bool injected = false;
    int hit = -1;
    bool host_dir = false;
    long allocations = 0;
    long retained = -1;
    std::vector<std::string> first, again;
};

Outcome RunAllocFail(const kxtest::TempDir& dir, const Road& road, long n) {
    const kxtest::RunResult r =
        kxtest::RunProgram({KX_ALLOC_FAIL, road.name, std::to_string(n), dir.path()});
    Outcome o;
    o.status = r.status;
    o.err = r.err;
    std::stringstream stream(r.out);
    for (std::string line; std::getline(stream, line);) {
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "injected") o.injected = rest == "1";
        if (word == "hit") o.hit = std::stoi(rest);
        if (word == "hostdir") o.host_dir = rest == "1";
        if (word == "allocations") o.allocations = std::stol(rest);
        if (word == "retained") o.retained = std::stol(rest);
        if (word == "first") o.first.push_back(rest);
        if (word == "again") o.again.push_back(rest);
    }
    return o;
}

// What is wrong with a run whose N-th allocation failed; empty when nothing.
std::string Faults(const Road& road, const Outcome& o) {
    const std::string none = road.narrow ? "0 x" : "0";
    std::vector<std::string> nothing(road.answers.size(), none);
    std::ostringstream faults;
    if (o.status != 0) return "exit status " + std::to_string(o.status) + ": " + o.err;
    if (o.first.size() != road.answers.size() || o.again.size() != road.answers.size()) {
        return "not every query answered";
    }
    if (road.setup) {
        // All or nothing, and the same again afterwards.
        if (o.first != nothing && o.first != road.answers) {
            faults << "a part of the table served:";
            for (const std::string& line : o.first) faults << " [" << line.substr(0, 40) << "]";
        } else if (o.again != o.first) {
            faults << "later queries answer otherwise than the set-up left it";
        }
        if (o.first == nothing && o.retained != 0) faults << " retained " << o.retained << " bytes";
        return faults.str();
    }
    for (std::size_t i = 0; i < o.first.size(); ++i) {
        const bool failed_here = static_cast<int>(i) == o.hit;
        if (o.first[i] == road.answers[i]) continue;
        if (failed_here && o.first[i] == none) continue;
        faults << " query " << i << " gave [" << o.first[i].substr(0, 40) << "]";
    }
    const std::vector<std::string>& again = o.host_dir ? nothing : road.answers;
    if (o.again != again) faults << " later queries: [" << o.again.front().substr(0, 40) << "]";
    if (o.retained != 0) faults << " retained " << o.retained << " bytes";
    return faults.str();
}

class FaultInjectionTest : public ::testing::TestWithParam<Road> {
protected:
    static void SetUpTestSuite() {
        dir_ = new kxtest::TempDir;
        std::u16string table;
        for (const Entry& e : kTable) table += SignedLine(e) + u"\n";
        kxtest::WriteBytes(*dir_ / "table.bin", kxtest::Utf16le(table));
        std::u16string fallback = u"\uFEFF[kxprofile_r]\r\n";
        for (const Entry& e : kFallback) fallback += SignedLine(e) + u"\r\n";
        kxtest::WriteBytes(*dir_ / "kxprofile_r.data", kxtest::Utf16le(fallback));
        kxtest::WriteText(*dir_ / "kxver.data",
                          "\xEF\xBB\xBF[ApplicationName]\r\nver=2.1.0 long version text\r\n"
                          "[Приложение]\r\nver=версия 2\r\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static kxtest::TempDir* dir_;
};

kxtest::TempDir* FaultInjectionTest::dir_ = nullptr;

// A failed allocation inside the crypto must not read as a signature that
// does not verify (the set-up would then serve the lines it could verify),
// nor may the narrow forms take a failed conversion for an empty text or a
// missing name.
TEST_P(FaultInjectionTest, EveryFailedAllocationGivesNoAnswerOrTheWholeOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the counting allocator cannot stand in for a sanitizer's";
#endif
    const Road& road = GetParam();
    const Outcome clean = RunAllocFail(*dir_, road, 0);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_FALSE(clean.injected);
    EXPECT_EQ(clean.first, road.answers);
    EXPECT_EQ(clean.again, road.answers);
    if (!road.setup) {
        EXPECT_EQ(clean.retained, 0);
    }
    ASSERT_GT(clean.allocations, 0);

    // A bound far above what any road allocates, so a run away loop stops.
    const long limit = 20 * clean.allocations + 100;
    std::vector<std::string> faults;
    long n = 1;
    for (; n <= limit; ++n) {
        const Outcome o = RunAllocFail(*dir_, road, n);
        ASSERT_EQ(o.status, 0) << "allocation " << n << " failed: " << o.err;
        if (!o.injected) {
            // No N-th allocation: the run went through untouched.
            EXPECT_EQ(o.first, road.answers);
            EXPECT_EQ(o.allocations, n - 1);
            break;
        }
        const std::string fault = Faults(road, o);
        if (!fault.empty()) faults.push_back("allocation " + std::to_string(n) + ": " + fault);
    }
    EXPECT_LE(n, limit) << "every run reached its N-th allocation";
    std::string listed;
    for (std::size_t i = 0; i < faults.size() && i < 12; ++i) listed += "\n  " + faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << n - 1
                                << " failed allocations gave a wrong outcome:" << listed;
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultInjectionTest, ::testing::ValuesIn(Roads()),
                         [](const ::testing::TestParamInfo<Road>& road) {
                             std::string name = road.param.name;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
