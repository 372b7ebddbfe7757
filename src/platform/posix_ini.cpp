// The Windows profile reader's answers, reproduced rule by rule from what
// kernel32 was seen to do (tests/data/ini/cases.tsv holds what it did).
// Where Windows differs from common INI readers it is followed, not fixed:
// no comments, the first of duplicate sections and keys wins, names compare
// case-insensitively in ASCII only, and values are cut at a NUL.
#include "platform/posix_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>

#include "platform/platform.h"

namespace kx::platform::posix {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Regular files only: a device or a FIFO could hand us bytes forever.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char chunk[1 << 16];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

void DecodeUtf16(const std::string& bytes, std::size_t from, bool big_endian,
                 std::u16string& out) {
    // An odd last byte is not half a character to Windows, just dropped.
    out.reserve((bytes.size() - from) / 2);
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
    }
}

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

void AppendCodePoint(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Bad UTF-8 is replaced as kernel32 replaces it: a second byte that is a
// continuation byte but not allowed after its lead (an overlong form, a
// surrogate, past U+10FFFF) is swallowed with the lead into one U+FFFD; a
// sequence cut short by any other byte becomes one U+FFFD; any other stray
// byte is one U+FFFD of its own.
void DecodeUtf8(const std::string& bytes, std::size_t from, std::u16string& out) {
    out.reserve(bytes.size() - from);
    const std::size_t size = bytes.size();
    std::size_t i = from;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            value = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            value = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (more == 0 || i + 1 >= size ||
            !IsContinuation(static_cast<unsigned char>(bytes[i + 1]))) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) {
            out.push_back(kReplacement);
            i += 2;
            continue;
        }
        value = value << 6 | (second & 0x3Fu);
        std::size_t taken = 2;
        while (taken <= more && i + taken < size &&
               IsContinuation(static_cast<unsigned char>(bytes[i + taken]))) {
            value = value << 6 | (static_cast<unsigned char>(bytes[i + taken]) & 0x3Fu);
            ++taken;
        }
        if (taken == more + 1) {
            AppendCodePoint(value, out);
        } else {
            out.push_back(kReplacement);
        }
        i += taken;
    }
}

// Only a byte order mark says the file is Unicode; anything else, even
// text that is plainly UTF-16 or UTF-8, goes through the ANSI code page.
bool Decode(const std::string& bytes, std::u16string& text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        DecodeUtf16(bytes, 2, false, text);
    } else if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
        DecodeUtf16(bytes, 2, true, text);
    } else if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        DecodeUtf8(bytes, 3, text);
    } else {
        return AnsiToWide(bytes.data(), bytes.size(), text);
    }
    return true;
}

// Vertical tab, form feed and Ctrl-Z (U+001A, an old end-of-file mark)
// count; NBSP, U+0085 and the other Unicode spaces do not.
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' ||
           c == u'\x1A';
}

std::u16string_view TrimLeft(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    return s.substr(i);
}

std::u16string_view TrimRight(std::u16string_view s) {
    std::size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1])) --n;
    return s.substr(0, n);
}

std::u16string_view Trim(std::u16string_view s) { return TrimRight(TrimLeft(s)); }

// Windows sees every name and value as a C string. Trimming happens first,
// so "k \0 " is the key "k ".
std::u16string_view CutAtNul(std::u16string_view s) {
    return s.substr(0, std::min(s.find(u'\0'), s.size()));
}

char16_t FoldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// Calls fn(line, name, has_value, value) for each entry of the first
// section named `section`, in order, until fn returns false. Lines count from
// 1; CR, LF and CRLF each end one. Keys before the first header belong to a
// section named "", which is why a later "[]" can never be reached. Only the
// first section of a name is read: a repeated header starts a section nobody
// can ask for.
template <typename Fn>
void ForEachEntry(std::u16string_view text, std::u16string_view section, Fn fn) {
    bool inside = section.empty();
    std::size_t pos = 0;
    std::size_t number = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
        std::u16string_view line = TrimLeft(text.substr(pos, end - pos));
        ++number;
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') ++end;
        pos = end + 1;
        if (line.empty()) continue;
        if (line.front() == u'[') {
            // The header runs to the last ']' on the line; without one the
            // line is an ordinary entry.
            const std::size_t close = line.rfind(u']');
            if (close != std::u16string_view::npos) {
                if (inside) return;
                inside = SameName(CutAtNul(Trim(line.substr(1, close - 1))), section);
                continue;
            }
        }
        if (!inside) continue;
        const std::size_t equals = line.find(u'=');
        const std::u16string_view name = CutAtNul(TrimRight(line.substr(0, equals)));
        const bool has_value = equals != std::u16string_view::npos;
        const std::u16string_view value =
            has_value ? CutAtNul(Trim(line.substr(equals + 1))) : std::u16string_view();
        if (!fn(number, name, has_value, value)) return;
    }
}

enum class Lookup { Missing, NoValue, Found };

Lookup FindValue(std::u16string_view text, std::u16string_view section,
                 std::u16string_view key, std::u16string_view& value) {
    Lookup found = Lookup::Missing;
    ForEachEntry(text, section,
                 [&](std::size_t, std::u16string_view name, bool has_value,
                     std::u16string_view v) {
                     if (!SameName(name, key)) return true;
                     // A line without '=' is a key without a value: it hides
                     // later lines of the same key, and the caller gets the
                     // default.
                     found = has_value ? Lookup::Found : Lookup::NoValue;
                     value = v;
                     return false;
                 });
    return found;
}

// kernel32 strips matching quotes after copying: it copies from after the
// opening quote and, when the buffer is at least as long as what follows it,
// closing quote included, overwrites the last unit copied with a terminator.
// That unit is the closing quote, or the last letter when only the quote
// was cut off; either way two terminators are left.
IniRead CopyOut(std::u16string_view text, std::size_t size) {
    IniRead result;
    if (size == 0) return result;
    const bool quoted = text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') &&
                        text.back() == text.front();
    const std::u16string_view from = quoted ? text.substr(1) : text;
    const std::size_t copied = std::min(from.size(), size - 1);
    result.written.assign(from.substr(0, copied));
    result.written.push_back(u'\0');
    result.count = copied;
    // With nothing copied Windows writes the unit before the buffer, which
    // is not ours to write.
    if (quoted && size >= from.size() && copied > 0) {
        result.written[copied - 1] = u'\0';
        result.count = copied - 1;
    }
    return result;
}

// Trailing spaces (spaces only) come off the default, never its first unit.
std::u16string_view TrimDefault(std::u16string_view fallback) {
    std::size_t n = fallback.size();
    while (n > 1 && fallback[n - 1] == u' ') --n;
    return fallback.substr(0, n);
}

}  // namespace

IniRead ReadIniValue(const std::string& path, std::u16string_view section,
                     std::u16string_view key, std::u16string_view fallback,
                     std::size_t size) {
    const std::u16string_view deflt = TrimDefault(CutAtNul(fallback));
    try {
        std::u16string text;
        {
            std::string bytes;
            if (!ReadWholeFile(path, bytes) || !Decode(bytes, text)) {
                return CopyOut(deflt, size);
            }
        }
        std::u16string_view value;
        if (FindValue(text, Trim(CutAtNul(section)), Trim(CutAtNul(key)), value) ==
            Lookup::Found) {
            return CopyOut(value, size);
        }
    } catch (const std::exception&) {
        // Only a file too large to hold gets here; it reads as missing.
    }
    return CopyOut(deflt, size);
}

std::vector<IniEntry> ListIniSection(const std::string& path, std::u16string_view section) {
    std::vector<IniEntry> entries;
    std::u16string text;
    {
        std::string bytes;
        if (!ReadWholeFile(path, bytes) || !Decode(bytes, text)) return entries;
    }
    ForEachEntry(text, Trim(CutAtNul(section)),
                 [&](std::size_t line, std::u16string_view name, bool has_value,
                     std::u16string_view) {
                     entries.push_back({line, std::u16string(name), has_value});
                     return true;
                 });
    return entries;
}

}  // namespace kx::platform::posix
