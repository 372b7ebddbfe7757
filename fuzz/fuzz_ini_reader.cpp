// INI files through kx::platform::posix::ReadIniValue and ListIniSection.
//
// Input: byte 0 picks the buffer size, byte 1 the section, byte 2 the key,
// byte 3 the locale (low bits) and the default text (high bits); the rest is
// the file. Each input is written to one file per process and read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/posix_ini.h"

namespace {

using kx::platform::posix::IniRead;
using kx::platform::posix::ListIniSection;
using kx::platform::posix::ReadIniValue;

using namespace std::string_view_literals;

std::string g_path;

const std::u16string_view kSections[] = {
    u"kxprofile_r"sv, u"KXPROFILE_R"sv, u""sv, u"s"sv, u" s "sv, u"App"sv, u"[s]"sv, u"s\0x"sv,
    u"\u00e9"sv, u"\u00c9"sv, u"a b"sv, u"\t\vs\f"sv, u"]"sv, u"["sv, u"x=y"sv, u"\uFEFFs"sv,
};
const std::u16string_view kKeys[] = {
    u"k"sv, u"K"sv, u"key"sv, u"ver"sv, u" k "sv, u""sv, u"a=b"sv, u"\u00fc"sv, u"k\0z"sv, u"[s]"sv,
    u";k"sv, u"#k"sv, u"\"k\""sv, u"k k"sv, u"\uFFFD"sv, u"\x01"sv,
};
const std::u16string_view kDefaults[] = {u""sv, u"default"sv, u"dflt   "sv, u" "sv, u"a\0b"sv,
                                          u"\"q\""sv, u"'"sv, u"\u00e9\u00e9 "sv};
constexpr std::size_t kBigSizes[] = {256, 257, 511, 1024, 2047, 2048, 2049, 4096,
                                     8192, 65535, 65536, 100000, 1, 2, 3, 0};

template <typename T, std::size_t N>
constexpr std::size_t Count(const T (&)[N]) { return N; }

void WriteInput(const std::uint8_t* data, std::size_t size) {
    const int fd = open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    KXFUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        KXFUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

void CheckRead(const IniRead& r, std::size_t size) {
    KXFUZZ_CHECK(r.written.size() <= size);
    if (size == 0) {
        KXFUZZ_CHECK(r.written.empty());
        KXFUZZ_CHECK(r.count == 0);
        return;
    }
    KXFUZZ_CHECK(r.count < size);
    const std::size_t nul = r.written.find(u'\0');
    KXFUZZ_CHECK(nul != std::u16string::npos);
    // Names and values are cut at U+0000, so the first terminator ends the text.
    KXFUZZ_CHECK(nul == r.count);
    KXFUZZ_CHECK(r.written.size() == r.count + 1 || r.written.size() == r.count + 2);
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' ||
           c == u'\x1A';
}

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// Whether the file is ANSI text that the reader may cut between characters
// (see AnsiCut): no byte order mark, a multi-byte locale, and 64 bytes or
// more without three bytes below 0x80 in a row.
bool IsLongAnsiRun(const std::uint8_t* data, std::size_t size) {
    if (MB_CUR_MAX == 1) return false;
    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        return false;
    }
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) return false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        run = i > 1 && data[i] < 0x80 && data[i - 1] < 0x80 && data[i - 2] < 0x80 ? 0 : run + 1;
        if (run >= 64) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    g_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kxfuzz-ini-" +
             std::to_string(getpid()) + ".ini";
    std::atexit([] { unlink(g_path.c_str()); });
    kxfuzz::Locales();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 4 && i < size; ++i) head[i] = data[i];
    const std::size_t skip = size < 4 ? size : 4;
    WriteInput(data + skip, size - skip);

    const std::size_t capacity = head[0] < 0xF0 ? head[0] : kBigSizes[head[0] - 0xF0];
    const std::u16string_view section = kSections[head[1] % Count(kSections)];
    const std::u16string_view key = kKeys[head[2] % Count(kKeys)];
    const std::u16string_view fallback = kDefaults[(head[3] >> 4) % Count(kDefaults)];
    const auto& locales = kxfuzz::Locales();
    kxfuzz::ScopedLocale in(locales[(head[3] & 0x0F) % locales.size()]);

    const IniRead first = ReadIniValue(g_path, section, key, fallback, capacity);
    CheckRead(first, capacity);
    // The file is read in pieces; read a few bytes at a time, it answers the
    // same. (ANSI text in a multi-byte locale with a long run that holds no
    // three bytes below 0x80 in a row is cut between characters, where bytes
    // that do not decode may come out otherwise: such files are left out.)
    // Pieces grow with the input, so that a run costs some tens of reads.
    const std::size_t piece = (1 + head[1] / 16 % 7) * (1 + (size - skip) / 64);
    const bool exact = !IsLongAnsiRun(data + skip, size - skip);
    const IniRead pieces = ReadIniValue(g_path, section, key, fallback, capacity, piece);
    if (exact) KXFUZZ_CHECK(pieces.written == first.written && pieces.count == first.count);

    // The reader's view of the section must agree with its answers: the
    // first entry of each name gives its value, or the default when the
    // line has no '='.
    const auto entries = ListIniSection(g_path, section);
    const auto entries_in_pieces = ListIniSection(g_path, section, piece);
    KXFUZZ_CHECK(!exact || entries_in_pieces.size() == entries.size());
    for (std::size_t i = 0; exact && i < entries.size(); ++i) {
        KXFUZZ_CHECK(entries_in_pieces[i].line == entries[i].line &&
                     entries_in_pieces[i].key == entries[i].key &&
                     entries_in_pieces[i].has_value == entries[i].has_value);
    }
    // Listed with their values from one reading, the entries answer as each
    // key's own read does (as kxsign check takes them).
    const auto with_values =
        ListIniSection(g_path, section, kx::platform::posix::kIniChunkBytes, capacity);
    KXFUZZ_CHECK(capacity == 0 || with_values.size() == entries.size());
    std::size_t last_line = 0;
    const std::u16string_view marker = u"\x01no value\x02"sv;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        KXFUZZ_CHECK(e.line > last_line);
        last_line = e.line;
        KXFUZZ_CHECK(e.key.find(u'\0') == std::u16string::npos);
        if (i >= 16 || e.key.empty() || IsSpace(e.key.front()) || IsSpace(e.key.back())) continue;
        bool hidden = false;
        for (std::size_t j = 0; j < i && !hidden; ++j) hidden = SameName(entries[j].key, e.key);
        if (hidden) continue;
        const std::size_t big = 4096;
        const IniRead r = ReadIniValue(g_path, section, e.key, marker, big);
        CheckRead(r, big);
        const bool got_default = r.written == std::u16string(marker) + u'\0';
        if (!e.has_value) KXFUZZ_CHECK(got_default);
        const IniRead small = ReadIniValue(g_path, section, e.key, marker, capacity);
        CheckRead(small, capacity);
        if (capacity > 0 && i < with_values.size()) {
            const IniRead own = ReadIniValue(g_path, section, e.key, u""sv, capacity);
            KXFUZZ_CHECK(with_values[i].value.written == own.written &&
                         with_values[i].value.count == own.count);
        }
    }
    return 0;
}
