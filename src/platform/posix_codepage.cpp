// The ANSI code page on Linux: the character set of the calling thread's
// LC_CTYPE locale. The Windows code pages that hosts share data files with
// convert by tables of what Windows answers (posix_codepage_tables.cpp), and
// UTF-8 as Windows' code page 65001 does, so that the same bytes give the
// same text on both; any other character set goes through iconv.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/ascii_run.h"
#include "platform/platform.h"
#include "platform/posix_codepage.h"
#include "platform/posix_codepage_tables.h"

namespace kx::platform {
namespace {

using codepage::Page;
using codepage::Run;
using codepage::RunKind;

constexpr char16_t kReplacement = 0xFFFD;

// --- Code pages from tables ---------------------------------------------

// The answer of the run that covers `input`; false for a run without one.
// The search halves the runs without a branch on which half: the compiler
// makes the choice a conditional move, which spares the mispredictions that
// made this search most of the cost of converting non-ASCII text.
bool Lookup(const Run* runs, std::size_t count, unsigned input, unsigned& answer) {
    // The last run that starts at or below `input`: tables start at 0, so
    // some run covers every input.
    const Run* run = runs;
    for (std::size_t n = count; n > 1;) {
        const std::size_t half = n / 2;
        run = run[half].first <= input ? run + half : run;
        n -= half;
    }
    if (run->kind == RunKind::kNone) return false;
    answer = run->to + (run->kind == RunKind::kStep ? input - run->first : 0);
    return true;
}

// Where each block of 256 code units starts among a page's unit runs: the
// last run that starts at or below the block's first unit. A unit's run is
// then among the few from its block's start to the next block's, and the
// search looks there rather than among hundreds of runs.
struct UnitIndex {
    std::uint16_t start[257];
};

UnitIndex IndexUnits(const Page& page) {
    UnitIndex index{};
    std::size_t run = 0;
    for (unsigned block = 0; block < 256; ++block) {
        while (run + 1 < page.unit_count && page.units[run + 1].first <= block << 8) ++run;
        index.start[block] = static_cast<std::uint16_t>(run);
    }
    index.start[256] = static_cast<std::uint16_t>(page.unit_count - 1);
    return index;
}

// Built on first use of each page; nothing to destroy when the library is
// unloaded.
const UnitIndex& UnitIndexOf(const Page& page) {
    if (&page == &codepage::kPage1252) {
        static const UnitIndex index = IndexUnits(page);
        return index;
    }
    if (&page == &codepage::kPage1251) {
        static const UnitIndex index = IndexUnits(page);
        return index;
    }
    if (&page == &codepage::kPage932) {
        static const UnitIndex index = IndexUnits(page);
        return index;
    }
    static const UnitIndex index = IndexUnits(codepage::kPage936);
    return index;
}

// A lead byte and the byte after it are one character, or, where the page
// defines none for the pair (a NUL after the lead), the lead alone; so is a
// lead byte that ends the text. Unless `final`, a lead byte that ends the
// text is left for the bytes after it. Returns the end of what it wrote to
// `out`, which has room for `length` units, and the bytes taken in `used`.
char16_t* TableToWide(const Page& page, const unsigned char* text, std::size_t length,
                      bool final, char16_t* out, std::size_t& used) {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char b = text[i];
        unsigned unit = 0;
        if (page.leads != nullptr && page.leads[b]) {
            if (i + 1 == length && !final) break;
            if (i + 1 < length &&
                Lookup(page.pairs, page.pair_count, static_cast<unsigned>(b << 8 | text[i + 1]),
                       unit)) {
                *out++ = static_cast<char16_t>(unit);
                i += 2;
                continue;
            }
        }
        *out++ = page.bytes[b];
        ++i;
    }
    used = i;
    return out;
}

// Each code unit on its own, surrogates too: Windows gives a '?' for each
// half of a pair these pages cannot hold. With `stop_at_nul`, ends at the
// first U+0000. Returns the end of what it wrote to `out`, which has room
// for two bytes a unit.
char* TableToAnsi(const Page& page, const char16_t* text, std::size_t length, char* out,
                  bool stop_at_nul) {
    const UnitIndex* index = nullptr;  // found for the first unit that needs it
    // Most texts are ASCII throughout, which the copy by words takes in one
    // go. Past the first other unit, what is left is mostly short runs
    // between non-ASCII units, where a unit at a time costs less than
    // starting that copy again.
    std::size_t i = page.ascii ? CopyAsciiRun(text, length, out) : 0;
    out += i;
    for (; i < length; ++i) {
        const char16_t u = text[i];
        if (u == 0 && stop_at_nul) break;
        if (u < 0x80 && page.ascii) {
            *out++ = static_cast<char>(u);
            continue;
        }
        unsigned code = '?';
        if (index == nullptr) index = &UnitIndexOf(page);
        const std::size_t from = index->start[u >> 8], to = index->start[(u >> 8) + 1];
        Lookup(page.units + from, to - from + 1, u, code);
        if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
        *out++ = static_cast<char>(code & 0xFF);
    }
    return out;
}

// --- UTF-8, as code page 65001 -------------------------------------------

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

char16_t* PutCodePoint(char32_t c, char16_t* out) {
    if (c < 0x10000) {
        *out++ = static_cast<char16_t>(c);
        return out;
    }
    c -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return out;
}

// Ill-formed input becomes U+FFFD: once for a sequence that the end of the
// input cuts short, together with everything left; once for a sequence cut
// short by a byte that does not continue it; once for a lead byte with a
// second byte that is a continuation byte it does not allow (overlong forms,
// surrogates, beyond U+10FFFF: those two bytes together); and once for each
// byte that starts nothing. Unless `final`, a sequence that the end of the
// text cuts short is left for the bytes after it: what becomes of it, and
// of the bytes after it, depends on them. Returns the end of what it wrote
// to `out`, which has room for `length` units, and the bytes taken in
// `used`.
char16_t* Utf8ToWide(const unsigned char* text, std::size_t length, bool final, char16_t* out,
                     std::size_t& used) {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char b = text[i];
        if (b < 0x80) {
            *out++ = b;
            ++i;
            continue;
        }
        int more = 0;
        char32_t c = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed second bytes
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            c = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            c = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            *out++ = kReplacement;
            ++i;
            continue;
        }
        if (length - i <= static_cast<std::size_t>(more)) {
            if (!final) break;
            *out++ = kReplacement;
            i = length;
            break;
        }
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < more; ++k, ++j) {
            if (!IsContinuation(text[j])) {
                whole = false;
                break;
            }
            if (k == 0 && (text[j] < low || text[j] > high)) {
                whole = false;
                ++j;
                break;
            }
            c = c << 6 | (text[j] & 0x3F);
        }
        out = whole ? PutCodePoint(c, out) : (*out = kReplacement, out + 1);
        i = j;
    }
    used = i;
    return out;
}

// A lone surrogate becomes U+FFFD's bytes. With `stop_at_nul`, ends at the
// first U+0000. Returns the end of what it wrote to `out`, which has room
// for three bytes a unit.
char* WideToUtf8(const char16_t* text, std::size_t length, char* out, bool stop_at_nul) {
    // As TableToAnsi: the copy by words for the ASCII text most values
    // are, a unit at a time past the first other unit.
    std::size_t i = CopyAsciiRun(text, length, out);
    out += i;
    for (; i < length; ++i) {
        char32_t c = text[i];
        if (c == 0 && stop_at_nul) break;
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xE000) {
            const bool pair = c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
                              text[i + 1] < 0xE000;
            if (pair) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            } else {
                c = kReplacement;
            }
        }
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | c >> 6);
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | c >> 12);
            *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | c >> 18);
            *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// --- ASCII, the C and POSIX locales' character set -------------------------

// As iconv converts it, which the Windows code pages have no part in: a
// byte above 0x7F becomes U+FFFD, a unit above U+007F one '?' (a surrogate
// pair two). With `stop_at_nul`, ends at the first U+0000.
char16_t* AsciiToWide(const unsigned char* text, std::size_t length, char16_t* out,
                      std::size_t& used) {
    used = length;
    for (std::size_t i = 0; i < length; ++i) *out++ = text[i] < 0x80 ? text[i] : kReplacement;
    return out;
}

char* WideToAscii(const char16_t* text, std::size_t length, char* out, bool stop_at_nul) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t run = CopyAsciiRun(text + i, length - i, out);
        out += run;
        i += run;
        if (i == length || (text[i] == 0 && stop_at_nul)) break;
        *out++ = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    return out;
}

// --- Other character sets, through iconv ---------------------------------

// Character sets in which the bytes 0x00-0x7F are ASCII and nothing else is
// a single byte below 0x80, so ASCII text converts by copying.
bool AsciiIsIdentity(const char* charset) {
    static const char* const kPrefixes[] = {"ANSI_X3.4-1968", "ISO-8859-", "CP125", "KOI8-",
                                            "GB18030", "GB2312", "EUC-", "BIG5"};
    for (const char* prefix : kPrefixes) {
        if (std::strncmp(charset, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts everything, calling `on_bad` for input it cannot convert;
    // on_bad returns how many input bytes to skip. Appends to `out`. Unless
    // `final`, a character that the end of the input cuts short is left
    // unconverted; `used` tells how many bytes were taken.
    template <typename OnBad>
    bool Run(const char* in, std::size_t in_size, bool final, std::string& out,
             std::size_t& used, OnBad on_bad) {
        char buffer[1024];
        auto* src = const_cast<char*>(in);
        std::size_t left = in_size;
        while (left > 0) {
            char* dst = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (rc != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            if (errno == EINVAL && !final) break;
            if (errno != EILSEQ && errno != EINVAL) return false;
            const std::size_t skip = on_bad(src, left, out);
            src += skip;
            left -= skip;
        }
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        used = in_size - left;
        return true;
    }

private:
    iconv_t cd_;
};

template <typename T>
bool IsAscii(const T* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<std::make_unsigned_t<T>>(text[i]) >= 0x80) return false;
    }
    return true;
}

// As AnsiToWidePrefix.
std::size_t IconvToWide(const char* charset, const char* text, std::size_t length, bool final,
                        std::u16string& out) {
    if (AsciiIsIdentity(charset) && IsAscii(text, length)) {
        out.append(text, text + length);
        return length;
    }
    Converter converter("UTF-16LE", charset);
    if (!converter.ok()) return posix::kNotConverted;
    std::string bytes;
    std::size_t used = 0;
    // Windows' other single-byte pages pass a byte they do not define through
    // as the code point of the same value, where glibc refuses it; anything
    // else that does not decode is one U+FFFD a byte.
    const bool same_code_point = std::strncmp(charset, "CP125", 5) == 0;
    const bool done = converter.Run(
        text, length, final, bytes, used,
        [same_code_point](const char* at, std::size_t, std::string& o) {
            if (same_code_point) {
                o.push_back(at[0]);
                o.push_back('\0');
            } else {
                o.append("\xFD\xFF", 2);
            }
            return std::size_t{1};
        });
    if (!done) return posix::kNotConverted;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return used;
}

bool IconvToAnsi(const char* charset, const char16_t* text, std::size_t length,
                 std::string& out) {
    if (AsciiIsIdentity(charset) && IsAscii(text, length)) {
        out.append(text, text + length);
        return true;
    }
    Converter converter(charset, "UTF-16LE");
    if (!converter.ok()) return false;
    std::string bytes;
    bytes.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
        bytes.push_back(static_cast<char>(text[i] >> 8));
    }
    // One '?' per code unit that cannot be represented: two for a surrogate
    // pair, one for a lone surrogate.
    std::size_t used = 0;
    return converter.Run(bytes.data(), bytes.size(), true, out, used,
                         [](const char* at, std::size_t left, std::string& o) {
                             const auto byte = [at](int k) {
                                 return static_cast<unsigned>(static_cast<unsigned char>(at[k]));
                             };
                             const unsigned unit = byte(0) | byte(1) << 8;
                             std::size_t units = 1;
                             if (unit >= 0xD800 && unit < 0xDC00 && left >= 4) {
                                 const unsigned next = byte(2) | byte(3) << 8;
                                 if (next >= 0xDC00 && next < 0xE000) units = 2;
                             }
                             o.append(units, '?');
                             return std::min(units * 2, left);
                         });
}

// --- Which conversion -----------------------------------------------------

// AnsiCodePage::converter for UTF-8; a Page for the table pages; null for
// iconv.
constexpr char kUtf8 = 0;

// AnsiCodePage::converter for ASCII.
constexpr char kAscii = 0;

bool IsUtf8(AnsiCodePage page) { return page.converter == &kUtf8; }
bool IsAscii(AnsiCodePage page) { return page.converter == &kAscii; }
const Page* TableOf(AnsiCodePage page) { return static_cast<const Page*>(page.converter); }

// The conversions done here rather than by iconv, for a page with a
// converter; as AnsiToWidePrefix, with the bytes taken in `used`.
char16_t* DirectToWide(AnsiCodePage page, const unsigned char* text, std::size_t length,
                       bool final, char16_t* out, std::size_t& used) {
    if (IsUtf8(page)) return Utf8ToWide(text, length, final, out, used);
    if (IsAscii(page)) return AsciiToWide(text, length, out, used);
    return TableToWide(*TableOf(page), text, length, final, out, used);
}

char* DirectToAnsi(AnsiCodePage page, const char16_t* text, std::size_t length, char* out,
                   bool stop_at_nul) {
    if (IsUtf8(page)) return WideToUtf8(text, length, out, stop_at_nul);
    if (IsAscii(page)) return WideToAscii(text, length, out, stop_at_nul);
    return TableToAnsi(*TableOf(page), text, length, out, stop_at_nul);
}

std::size_t MostBytesPerUnit(AnsiCodePage page) {
    return IsUtf8(page) ? 3 : IsAscii(page) ? 1 : 2;
}

// Whether `name` is `literal`: byte by byte up to the literal's
// terminator, stopping at the first that differs (so never beyond the end
// of a shorter name). The length is known, so the loop unrolls.
template <std::size_t N>
bool IsName(const char* name, const char (&literal)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        if (name[k] != literal[k]) return false;
    }
    return true;
}

// Windows' other ANSI code pages, by the names glibc's iconv knows them by:
// they convert as they would in a Linux locale of that character set.
struct IconvPage {
    unsigned number;
    const char* name;
};
constexpr IconvPage kIconvPages[] = {
    {874, "CP874"},   {949, "CP949"},   {950, "CP950"},   {1250, "CP1250"}, {1253, "CP1253"},
    {1254, "CP1254"}, {1255, "CP1255"}, {1256, "CP1256"}, {1257, "CP1257"}, {1258, "CP1258"},
};

}  // namespace

bool AnsiCodePageNumbered(unsigned number, AnsiCodePage& out) {
    switch (number) {
        case 1252: out = {&codepage::kPage1252, "CP1252"}; return true;
        case 1251: out = {&codepage::kPage1251, "CP1251"}; return true;
        case 932: out = {&codepage::kPage932, "CP932"}; return true;
        case 936: out = {&codepage::kPage936, "CP936"}; return true;
        case 65001: out = {&kUtf8, "UTF-8"}; return true;
        case 20127: out = {&kAscii, "ANSI_X3.4-1968"}; return true;
        default: break;
    }
    for (const IconvPage& page : kIconvPages) {
        if (page.number != number) continue;
        if (!Converter("UTF-16LE", page.name).ok()) return false;
        out = {nullptr, page.name};
        return true;
    }
    return false;
}

unsigned AnsiCodePageNumber(AnsiCodePage page) {
    if (IsUtf8(page)) return 65001;
    if (IsAscii(page)) return 20127;
    if (page.converter == &codepage::kPage1252) return 1252;
    if (page.converter == &codepage::kPage1251) return 1251;
    if (page.converter == &codepage::kPage932) return 932;
    if (page.converter == &codepage::kPage936) return 936;
    // A locale's character set named after a Windows code page.
    for (const char* prefix : {"CP", "WINDOWS-"}) {
        const std::size_t n = std::strlen(prefix);
        if (std::strncmp(page.name, prefix, n) != 0) continue;
        char* end = nullptr;
        const unsigned long number = std::strtoul(page.name + n, &end, 10);
        if (end != page.name + n && *end == '\0' && number < 65536) {
            return static_cast<unsigned>(number);
        }
    }
    return 0;
}

AnsiCodePage CurrentAnsiCodePage() {
    // Each name is known here with its length, so a comparison is a few
    // byte tests that stop at the first that differs, and the first byte
    // picks the names to try: the whole look-up costs little more than
    // nl_langinfo itself, on every call.
    const char* name = nl_langinfo(CODESET);
    const void* converter = nullptr;
    switch (name[0]) {
        case 'U':
            if (IsName(name, "UTF-8")) converter = &kUtf8;
            break;
        case 'C':
            if (IsName(name, "CP1252")) converter = &codepage::kPage1252;
            else if (IsName(name, "CP1251")) converter = &codepage::kPage1251;
            else if (IsName(name, "CP932")) converter = &codepage::kPage932;
            else if (IsName(name, "CP936")) converter = &codepage::kPage936;
            break;
        case 'W':
            if (IsName(name, "WINDOWS-31J")) converter = &codepage::kPage932;
            else if (IsName(name, "WINDOWS-1252")) converter = &codepage::kPage1252;
            else if (IsName(name, "WINDOWS-1251")) converter = &codepage::kPage1251;
            break;
        case 'G':
            if (IsName(name, "GBK")) converter = &codepage::kPage936;
            break;
        case 'A':
            if (IsName(name, "ANSI_X3.4-1968")) converter = &kAscii;
            break;
        default:
            break;
    }
    return {converter, name};
}

bool AnsiToWide(const char* text, std::size_t length, std::u16string& out) {
    return AnsiToWide(CurrentAnsiCodePage(), text, length, out);
}

bool AnsiToWide(AnsiCodePage page, const char* text, std::size_t length, std::u16string& out) {
    return posix::AnsiToWidePrefix(page, text, length, true, out) != posix::kNotConverted;
}

namespace posix {

// The table and UTF-8 conversions write into room made at the end of `out`
// and then cut it to what they wrote: one allocation, no growth checks per
// character.
std::size_t AnsiToWidePrefix(AnsiCodePage page, const char* text, std::size_t length,
                             bool final, std::u16string& out) {
    if (page.converter == nullptr) return IconvToWide(page.name, text, length, final, out);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t start = out.size();
    out.resize(start + length);  // never more units than bytes
    char16_t* const at = &out[0] + start;
    std::size_t used = 0;
    const char16_t* end = DirectToWide(page, bytes, length, final, at, used);
    out.resize(start + static_cast<std::size_t>(end - at));
    return used;
}

std::size_t AnsiToWidePrefix(const char* text, std::size_t length, bool final,
                             std::u16string& out) {
    return AnsiToWidePrefix(CurrentAnsiCodePage(), text, length, final, out);
}

}  // namespace posix

bool WideToAnsi(const char16_t* text, std::size_t length, std::string& out) {
    const AnsiCodePage page = CurrentAnsiCodePage();
    if (page.converter == nullptr) return IconvToAnsi(page.name, text, length, out);
    const std::size_t start = out.size();
    out.resize(start + MostBytesPerUnit(page) * length);
    char* const at = &out[0] + start;
    const char* end = DirectToAnsi(page, text, length, at, false);
    out.resize(start + static_cast<std::size_t>(end - at));
    return true;
}

// Names are mostly ASCII, which these code pages keep as it is: copying it
// while looking for the end spares a pass to measure the text. The rest, a
// whole character on, converts where the longest conversion is known to
// fit (never more units than bytes).
std::size_t AnsiToWideInto(AnsiCodePage page, const char* text, char16_t* out,
                           std::size_t room) {
    if (page.converter == nullptr) return 0;
    std::size_t i = 0;
    if (IsUtf8(page) || IsAscii(page) || TableOf(page)->ascii) {
        for (; i < room && static_cast<unsigned char>(text[i] - 1) < 0x7F; ++i) {
            out[i] = static_cast<unsigned char>(text[i]);
        }
        if (text[i] == '\0') return i;
    }
    const auto* rest = reinterpret_cast<const unsigned char*>(text + i);
    const std::size_t length = std::strlen(text + i);
    if (room - i < length) return 0;
    std::size_t used = 0;
    const char16_t* end = DirectToWide(page, rest, length, true, out + i, used);
    return static_cast<std::size_t>(end - out);
}

// Only where the longest conversion is known to fit: the table pages need
// at most two bytes a unit, UTF-8 three.
std::size_t WideToAnsiInto(AnsiCodePage page, const char16_t* text, std::size_t length,
                           char* out, std::size_t room) {
    if (length == 0 || page.converter == nullptr || room / MostBytesPerUnit(page) < length) {
        return 0;
    }
    const char* end = DirectToAnsi(page, text, length, out, true);
    return static_cast<std::size_t>(end - out);
}

}  // namespace kx::platform
