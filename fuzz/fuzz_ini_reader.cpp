// INI files through kx::platform::posix::ReadIniValue and ListIniSection.
//
// Input: byte 0 picks the buffer size, byte 1 the section, byte 2 the key
// (low bits) and a run of bytes that do not decode (high bits), byte 3 the
// locale (low bits), the default text and whether to add that run (high
// bit); the rest is the file. The run (pairs such as 81 40, lone lead
// bytes, random bytes, or one endless line of them), some pieces long, is
// added after the file, with a section after it. Each input is written to
// one file per process and read back.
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
#include "platform/platform.h"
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

void WriteInput(const std::string& bytes) {
    const int fd = open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    KXFUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        KXFUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// A run of bytes that do not decode in some locale: `kind` 0 repeats a
// pair, 1 a lone lead byte, 2 gives random bytes, 3 random bytes without a
// line end; `pick` chooses among the pairs and leads.
std::string UndecodableRun(unsigned kind, unsigned pick, std::size_t size, std::uint32_t seed) {
    static const char* const kPairs[] = {"\x81\x40", "\xFD\x40", "\xE0\x80", "\xC3\xC3"};
    static const char kLeads[] = {'\xC3', '\xE2', '\xF0', '\x81'};
    std::string run;
    run.reserve(size + 1);
    std::uint32_t state = seed | 1;
    while (run.size() < size) {
        switch (kind) {
            case 0: run += kPairs[pick]; break;
            case 1: run += kLeads[pick]; break;
            default: {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                char c = static_cast<char>(state >> 24);
                if (kind == 3 && (c == '\r' || c == '\n')) c = '\xFF';
                run += c;
            }
        }
    }
    return run;
}

// The file's text, as the reader streams it `piece` bytes at a time.
std::u16string StreamedText(std::size_t piece) {
    std::u16string text;
    kx::platform::posix::ReadIniText(g_path, [&](std::u16string_view part) {
        text += part;
        return true;
    }, piece);
    return text;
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

bool HasByteOrderMark(const std::string& bytes) {
    const auto at = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
    };
    return (at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF) ||
           (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF);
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
    std::string file(reinterpret_cast<const char*>(data) + skip, size - skip);
    if (head[3] & 0x80) {
        const unsigned kind = (head[2] >> 4) & 3, pick = head[2] >> 6;
        std::uint32_t seed = 2166136261u;
        for (const char c : file) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
        file += UndecodableRun(kind, pick, (std::size_t{1} + head[0] % 4) << 14, seed);
        file += kind == 3 ? "k=end" : "\r\n[s]\r\nk=after\r\n";
    }
    WriteInput(file);

    const std::size_t capacity = head[0] < 0xF0 ? head[0] : kBigSizes[head[0] - 0xF0];
    const std::u16string_view section = kSections[head[1] % Count(kSections)];
    const std::u16string_view key = kKeys[head[2] % Count(kKeys)];
    const std::u16string_view fallback = kDefaults[(head[3] >> 4) % Count(kDefaults)];
    const auto& locales = kxfuzz::Locales();
    kxfuzz::ScopedLocale in(locales[(head[3] & 0x0F) % locales.size()]);

    const IniRead first = ReadIniValue(g_path, section, key, fallback, capacity);
    CheckRead(first, capacity);
    // The file is read in pieces; read a few bytes at a time, it gives the
    // same text and answers the same, whatever its bytes: a file without a
    // byte order mark is the whole file converted at once. Pieces grow with
    // the input, so that a run costs some tens of reads.
    const std::size_t piece = (1 + head[1] / 16 % 7) * (1 + file.size() / 64);
    const IniRead pieces = ReadIniValue(g_path, section, key, fallback, capacity, piece);
    KXFUZZ_CHECK(pieces.written == first.written && pieces.count == first.count);
    const std::u16string text = StreamedText(piece);
    KXFUZZ_CHECK(text == StreamedText(file.size() + 1));
    if (!HasByteOrderMark(file)) {
        std::u16string whole;
        KXFUZZ_CHECK(kx::platform::AnsiToWide(file.data(), file.size(), whole));
        KXFUZZ_CHECK(text == whole);
    }

    // The reader's view of the section must agree with its answers: the
    // first entry of each name gives its value, or the default when the
    // line has no '='.
    const auto entries = ListIniSection(g_path, section);
    const auto entries_in_pieces = ListIniSection(g_path, section, piece);
    KXFUZZ_CHECK(entries_in_pieces.size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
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
