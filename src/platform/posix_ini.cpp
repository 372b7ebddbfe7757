// The Windows profile reader's answers, reproduced rule by rule from what
// kernel32 was seen to do (tests/data/ini/cases.tsv and sweep.tsv hold what
// it did). Where Windows differs from common INI readers it is followed, not
// fixed: no comments, the first of duplicate sections and keys wins, names
// compare case-insensitively in ASCII only, and values are cut at a NUL.
//
// The file is read as a stream, unit by unit, and of each line only what an
// answer can depend on is kept: a name no longer than the one asked for
// (plus one unit), a value no longer than the caller's buffer (plus one).
#include "platform/posix_ini.h"

#include <algorithm>
#include <string>

#include "platform/posix_ini_stream.h"

namespace kx::platform::posix {
namespace {

constexpr std::size_t kNone = std::u16string_view::npos;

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

std::size_t Plus1(std::size_t n) { return n == kNone ? n : n + 1; }

// A name or value as it is read, trimmed on the right and cut at its first
// U+0000 as Windows takes it, of which the first `cap` units are kept.
// Units are added from its first non-space unit on (the left trim is the
// caller's).
struct Part {
    std::u16string kept;
    std::size_t cap = 0;
    std::size_t trimmed = 0;  // length up to its last non-space unit
    std::size_t length = 0;   // units added
    std::size_t nul = kNone;  // where the first U+0000 is
    char16_t last = 0;        // its last non-space unit
    char16_t before_nul = 0;  // the unit before that U+0000, if any
    char16_t previous = 0;

    void Reset(std::size_t new_cap) {
        kept.clear();
        cap = new_cap;
        trimmed = length = 0;
        nul = kNone;
        last = before_nul = previous = 0;
    }
    void Add(char16_t c) {
        if (nul != kNone) return;
        if (c == u'\0') {
            nul = length;
            before_nul = length > 0 ? previous : 0;
            return;
        }
        if (kept.size() < cap) kept.push_back(c);
        ++length;
        previous = c;
        if (!IsSpace(c)) {
            trimmed = length;
            last = c;
        }
    }
    // The part as Windows takes it.
    std::size_t size() const { return nul != kNone ? nul : trimmed; }
    char16_t back() const { return nul != kNone ? before_nul : last; }
    bool Is(std::u16string_view name) const {
        return size() == name.size() && SameName(std::u16string_view(kept).substr(0, size()), name);
    }
};

// Walks the lines of a file, calling fn(line, key, has_value, value) for
// each entry of the first section named `section`, in order, until fn
// returns false. Lines count from 1; CR, LF and CRLF each end one. Keys
// before the first header belong to a section named "", which is why a
// later "[]" can never be reached. Only the first section of a name is read:
// a repeated header starts a section nobody can ask for. A line that starts
// with '[' and holds a ']' is a header running to its last ']'; without one
// it is an ordinary entry. With `only_key`, fn is called for entries of that
// key alone, and the rest of any other line is passed over unread.
template <typename Fn>
class LineWalker {
public:
    LineWalker(std::u16string_view section, const std::u16string_view* only_key,
               std::size_t key_cap, std::size_t value_cap, Fn fn)
        : section_(section), only_key_(only_key), key_cap_(key_cap), value_cap_(value_cap),
          fn_(fn), inside_(section.empty()) {
        StartLine();
    }

    // False once the walk is over.
    bool Feed(std::u16string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (skip_) {
                while (i < text.size() && text[i] != u'\n' && text[i] != u'\r') ++i;
                if (i == text.size()) break;
            }
            const char16_t c = text[i];
            if (c == u'\n' || c == u'\r') {
                const bool crlf_end = c == u'\n' && after_cr_;
                after_cr_ = c == u'\r';
                if (!crlf_end && !EndLine()) return false;
                continue;
            }
            after_cr_ = false;
            Add(c);
        }
        return true;
    }

    // The last line, when the file does not end with a line end.
    void Finish() {
        if (started_any_) EndLine();
    }

private:
    enum class Phase { kLead, kKey, kValue };

    void StartLine() {
        phase_ = Phase::kLead;
        bracket_ = closed_ = has_value_ = started_any_ = skip_ = false;
        header_size_ = 0;
        key_.Reset(inside_ ? key_cap_ : 0);
        value_.Reset(inside_ ? value_cap_ : 0);
        header_.Reset(Plus1(section_.size()));
    }

    void Add(char16_t c) {
        started_any_ = true;
        if (phase_ == Phase::kLead) {
            if (IsSpace(c)) return;
            phase_ = Phase::kKey;
            bracket_ = c == u'[';
            // Outside the section only a header can matter.
            skip_ = !inside_ && !bracket_;
        } else if (bracket_) {
            if (c == u']') {
                closed_ = true;
                header_size_ = header_.size();
            }
            if (header_.length > 0 || header_.nul != kNone || !IsSpace(c)) header_.Add(c);
        }
        if (phase_ == Phase::kKey) {
            if (c == u'=') {
                phase_ = Phase::kValue;
                has_value_ = true;
                skip_ = only_key_ != nullptr && !bracket_ && !key_.Is(*only_key_);
            } else {
                key_.Add(c);
            }
            return;
        }
        if (value_.length > 0 || value_.nul != kNone || !IsSpace(c)) value_.Add(c);
    }

    // False when the walk is over.
    bool EndLine() {
        ++number_;
        bool go_on = true;
        if (phase_ != Phase::kLead && !skip_) {
            if (bracket_ && closed_) {
                if (inside_) {
                    go_on = false;
                } else {
                    inside_ = header_size_ == section_.size() &&
                              SameName(std::u16string_view(header_.kept).substr(0, header_size_),
                                       section_);
                }
            } else if (inside_) {
                go_on = fn_(number_, key_, has_value_, value_);
            }
        }
        StartLine();
        return go_on;
    }

    std::u16string_view section_;
    const std::u16string_view* only_key_;
    std::size_t key_cap_, value_cap_;
    Fn fn_;
    bool inside_;
    std::size_t number_ = 0;
    bool after_cr_ = false;
    Phase phase_ = Phase::kLead;
    bool bracket_ = false, closed_ = false, has_value_ = false, started_any_ = false;
    bool skip_ = false;  // the rest of the line cannot matter
    std::size_t header_size_ = 0;
    Part key_, value_, header_;
};

template <typename Fn>
bool WalkEntries(const std::string& path, std::size_t chunk_bytes, std::uint64_t max_bytes,
                 const AnsiCodePage* page,
                 std::u16string_view section, const std::u16string_view* only_key,
                 std::size_t key_cap, std::size_t value_cap, Fn fn) {
    LineWalker<Fn> walker(section, only_key, key_cap, value_cap, fn);
    bool over = false;
    const bool read = ReadIniText(path, [&](std::u16string_view text) {
        over = !walker.Feed(text);
        return !over;
    }, chunk_bytes, max_bytes, page);
    if (!read) return false;
    if (!over) walker.Finish();
    return true;
}

// kernel32 strips matching quotes after copying: it copies from after the
// opening quote and, when the buffer is at least as long as what follows it,
// closing quote included, overwrites the last unit copied with a terminator.
// That unit is the closing quote, or the last letter when only the quote
// was cut off; either way two terminators are left. `text` holds at least
// the first size + 1 units of a value of `length` units whose last is `back`.
IniRead CopyOut(std::u16string_view text, std::size_t length, char16_t back, std::size_t size) {
    IniRead result;
    if (size == 0) return result;
    const bool quoted =
        length >= 2 && (text.front() == u'"' || text.front() == u'\'') && back == text.front();
    const std::u16string_view from = quoted ? text.substr(1) : text;
    const std::size_t from_length = quoted ? length - 1 : length;
    const std::size_t copied = std::min(from_length, size - 1);
    result.written.assign(from.substr(0, copied));
    result.written.push_back(u'\0');
    result.count = copied;
    // With nothing copied Windows writes the unit before the buffer, which
    // is not ours to write.
    if (quoted && size >= from_length && copied > 0) {
        result.written[copied - 1] = u'\0';
        result.count = copied - 1;
    }
    return result;
}

IniRead CopyOut(std::u16string_view text, std::size_t size) {
    return CopyOut(text, text.size(), text.empty() ? u'\0' : text.back(), size);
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
                     std::size_t size, std::size_t chunk_bytes, std::uint64_t max_bytes,
                     const AnsiCodePage* page) {
    const std::u16string_view deflt = TrimDefault(CutAtNul(fallback));
    const std::u16string_view wanted = Trim(CutAtNul(key));
    bool found = false;
    IniRead result;
    const auto on_entry = [&](std::size_t, const Part& name, bool has_value, const Part& value) {
        if (!name.Is(wanted)) return true;
        // A line without '=' is a key without a value: it hides later lines
        // of the same key, and the caller gets the default.
        if (has_value) {
            found = true;
            result = CopyOut(value.kept, value.size(), value.back(), size);
        }
        return false;
    };
    if (WalkEntries(path, chunk_bytes, max_bytes, page, Trim(CutAtNul(section)), &wanted,
                    Plus1(wanted.size()), Plus1(size), on_entry) &&
        found) {
        return result;
    }
    return CopyOut(deflt, size);
}

std::vector<IniEntry> ListIniSection(const std::string& path, std::u16string_view section,
                                     std::size_t chunk_bytes, std::size_t value_size,
                                     const AnsiCodePage* page) {
    std::vector<IniEntry> entries;
    const auto on_entry = [&](std::size_t line, const Part& name, bool has_value,
                              const Part& value) {
        IniEntry entry{line, name.kept.substr(0, name.size()), has_value, {}};
        if (value_size > 0) {
            entry.value = has_value ? CopyOut(value.kept, value.size(), value.back(), value_size)
                                    : CopyOut(u"", value_size);
        }
        entries.push_back(std::move(entry));
        return true;
    };
    const bool read = WalkEntries(path, chunk_bytes, kMaxIniFileBytes, page,
                                  Trim(CutAtNul(section)), nullptr,
                                  kNone, value_size > 0 ? Plus1(value_size) : 0, on_entry);
    if (!read) entries.clear();
    return entries;
}

}  // namespace kx::platform::posix
