#include "fallback_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "files.h"
#include "host_locale.h"
#include "parallel.h"
#include "platform/posix_ini.h"
#include "profile/table_grammar.h"
#include "signature/signature.h"
#include "signature_text.h"
#include "utf.h"

namespace kxsign {
namespace {

namespace ini = kx::platform::posix;
using kx::platform::AnsiCodePage;

constexpr char16_t kSection[] = u"kxprofile_r";
constexpr std::size_t kReadUnits = 2048;  // the library's read, terminator included
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The code pages a file is read in again when a line fails, to tell a file
// written in another code page from a bad signature.
constexpr unsigned kOtherCodePages[] = {65001, 1252, 1251, 932, 936};

std::u16string Folded(std::u16string_view key) {
    std::u16string folded(key);
    for (char16_t& unit : folded) {
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return folded;
}

// The INI reader's whitespace, which it trims off the key a query names.
bool IsIniSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' ||
           c == u'\x1A';
}

std::u16string_view Trimmed(std::u16string_view key) {
    while (!key.empty() && IsIniSpace(key.front())) key.remove_prefix(1);
    while (!key.empty() && IsIniSpace(key.back())) key.remove_suffix(1);
    return key;
}

// The text before the first terminator, which the library takes.
std::u16string TextOf(const ini::IniRead& read) { return read.written.c_str(); }

enum class Bom { kAbsent, kUtf16le, kUtf16be, kUtf8 };

// The byte-order mark the INI reader looks for, from the first bytes alone.
Bom ReadBom(const std::string& path) {
    unsigned char head[3] = {0, 0, 0};
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) return Bom::kAbsent;
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) return Bom::kUtf16le;
    if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) return Bom::kUtf16be;
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return Bom::kUtf8;
    return Bom::kAbsent;
}

std::string PageName(AnsiCodePage page) {
    const unsigned number = kx::platform::AnsiCodePageNumber(page);
    if (number == 0) return std::string("the character set ") + page.name;
    const std::string name = "code page " + std::to_string(number);
    if (number == 65001) return name + " (UTF-8)";
    if (number == 20127) return name + " (US-ASCII)";
    return name;
}

// Why the library serves nothing for the entry, before its signature is
// looked at; empty when its value is read and verified.
std::string Unread(const std::vector<FallbackEntry>& entries, std::size_t i) {
    const FallbackEntry& e = entries[i];
    if (e.key.empty()) return "the empty key is never looked up";
    if (e.found == kNone) {
        return "never read: a query's key loses the whitespace this one ends in (before its "
               "U+0000), and no entry has the key \"" + Printable(Trimmed(e.key)) + "\"";
    }
    if (e.found != i) {
        const FallbackEntry& other = entries[e.found];
        if (Trimmed(e.key).size() != e.key.size()) {
            return "never read: a query's key loses the whitespace this one ends in (before its "
                   "U+0000), so it reads the key of line " + std::to_string(other.line);
        }
        return "never read: the INI reader finds the key of line " + std::to_string(other.line) +
               " first (it ignores ASCII case)";
    }
    if (!e.has_value) return "no \"=\": the key has no value";
    return {};
}

// Why the value text the library reads for a key is not served, or empty.
std::string Problem(const std::u16string& text, std::size_t count,
                    const std::vector<unsigned char>& public_key) {
    // The first "," ends the value, as in "v,SIG": value "v", signature "SIG". The checks on form
    // come before verification so that the report can name the exact mistake.
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string::npos) return "no \",\" between the value and the signature";
    const std::u16string value = text.substr(0, comma);
    const std::u16string signature = text.substr(comma + 1);
    if (value.empty()) return "empty value: an empty value never verifies";
    if (signature.empty()) return "nothing after the \",\": no signature";
    if (signature.find(u',') != std::u16string::npos) {
        return "a second \",\": everything after the first one is taken as the signature";
    }
    if (signature[0] == u' ' || signature[0] == u'\t') {
        return "whitespace after the \",\" is taken as part of the signature";
    }
    const std::vector<unsigned char> message = kx::SignedBytes(value);
    // Only a result of 1 counts as verified; any other goes on to the search for a reason.
    if (kx::VerifyWithPublicKey(public_key.data(), public_key.size(), message.data(),
                                static_cast<long>(message.size()), signature) == 1) {
        return {};
    }
    // Asked only once verification has failed, so a text that fills all 2047 units and still
    // verifies is served.
    if (count >= kReadUnits - 1) {
        return "the value text is cut at " + std::to_string(kReadUnits - 1) +
               " code units by the library's read, so its signature cannot verify";
    }
    return SignatureProblem(signature);
}

std::u16string ValueOf(const std::u16string& text) { return text.substr(0, text.find(u',')); }

bool IsAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; });
}

// A failed line that another code page's reading of the file serves.
struct OtherReading {
    std::string page;  // empty: none serves it
    std::u16string value;
};

// For each failed entry (index into `entries`), the first of the other code
// pages whose reading of the file serves the entry on the same line, with a
// different text; each page's reading is one pass over the file.
std::vector<OtherReading> ReadInOtherPages(const std::string& path, AnsiCodePage current,
                                           const std::vector<FallbackEntry>& entries,
                                           const std::vector<std::size_t>& failed,
                                           const std::vector<unsigned char>& public_key,
                                           unsigned threads) {
    std::vector<OtherReading> found(failed.size());
    const unsigned current_number = kx::platform::AnsiCodePageNumber(current);
    for (unsigned number : kOtherCodePages) {
        AnsiCodePage page{};
        if (number == current_number || !kx::platform::AnsiCodePageNumbered(number, page)) {
            continue;
        }
        const std::vector<FallbackEntry> other = ReadFallbackEntries(path, &page);
        std::map<std::size_t, std::size_t> by_line;
        for (std::size_t j = 0; j < other.size(); ++j) by_line.emplace(other[j].line, j);
        std::vector<std::size_t> tried;  // indexes into `failed`
        std::vector<std::u16string> texts(failed.size());
        for (std::size_t n = 0; n < failed.size(); ++n) {
            if (!found[n].page.empty()) continue;
            const FallbackEntry& e = entries[failed[n]];
            const auto at = by_line.find(e.line);
            if (at == by_line.end() || !Unread(other, at->second).empty()) continue;
            // A lead byte that takes a line end in one code page moves the
            // lines after it: the line must be the same one, with the same
            // key unless its key is itself read otherwise.
            if (other[at->second].key != e.key && IsAscii(e.key)) continue;
            texts[n] = TextOf(other[at->second].read);
            if (texts[n] != TextOf(e.read)) tried.push_back(n);
        }
        std::vector<bool> serves(tried.size());
        ParallelFor(tried.size(), {threads, {}}, [&](std::size_t k) {
            const std::size_t n = tried[k];
            const std::size_t count = other[by_line.at(entries[failed[n]].line)].read.count;
            serves[k] = Problem(texts[n], count, public_key).empty();
        });
        for (std::size_t k = 0; k < tried.size(); ++k) {
            if (serves[k]) found[tried[k]] = {PageName(page), ValueOf(texts[tried[k]])};
        }
    }
    return found;
}

}  // namespace

bool LooksLikeFallbackFile(const std::vector<unsigned char>& bytes) {
    // FF FE marks UTF-16LE, FE FF UTF-16BE; the test below is for the UTF-8 mark.
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                              (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return true;
    }
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return true;
    }
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' ||
                                bytes[i] == '\n')) {
        ++i;
    }
    // A zero after "[" means the bytes aren't narrow text: "[" in UTF-16LE is 5B 00. The bound
    // also turns away a lone "[".
    return i + 1 < bytes.size() && bytes[i] == '[' && bytes[i + 1] != 0;
}

std::vector<FallbackEntry> ReadFallbackEntries(const std::string& path, const AnsiCodePage* page,
                                               std::size_t chunk_bytes) {
    std::vector<ini::IniEntry> listed =
        ini::ListIniSection(path, kSection, chunk_bytes, kReadUnits, page);
    // A query finds the first entry of its key, whatever comes later.
    std::map<std::u16string, std::size_t> first;
    for (std::size_t i = 0; i < listed.size(); ++i) first.emplace(Folded(listed[i].key), i);
    std::vector<FallbackEntry> entries(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        ini::IniEntry& e = listed[i];
        FallbackEntry& out = entries[i];
        out.line = e.line;
        out.has_value = e.has_value;
        const auto it = first.find(Folded(Trimmed(e.key)));
        out.found = it != first.end() ? it->second : kNone;
        out.key = std::move(e.key);
        // Only the value a query reads is kept: a file of long lines that
        // repeat a key costs no copy of each.
        if (out.found == i) out.read = std::move(e.value);
    }
    return entries;
}

const ini::IniRead& ReadOfKey(const std::vector<FallbackEntry>& entries, std::size_t i) {
    // What the library's read leaves for a key no entry has: its empty default.
    static const ini::IniRead missing{std::u16string(1, u'\0'), 0};
    const std::size_t found = entries[i].found;
    return found == kNone ? missing : entries[found].read;
}

bool CheckFallbackFile(const std::string& path, const std::vector<unsigned char>& public_key,
                       std::vector<std::string>& report, const ThreadOptions& how,
                       unsigned code_page) {
    report.clear();
    AnsiCodePage page = kx::platform::CurrentAnsiCodePage();
    if (code_page != 0 && !kx::platform::AnsiCodePageNumbered(code_page, page)) {
        report.push_back("code page " + std::to_string(code_page) + " cannot be read here");
        return false;
    }
    const Bom bom = ReadBom(path);
    switch (bom) {
        case Bom::kUtf16le:
            report.push_back("read as UTF-16LE, as its byte-order mark says: no code page applies");
            break;
        case Bom::kUtf16be:
            report.push_back("read as UTF-16BE, as its byte-order mark says: no code page applies");
            break;
        case Bom::kUtf8:
            report.push_back("read as UTF-8, as its byte-order mark says: no code page applies");
            break;
        case Bom::kAbsent:
            report.push_back("no byte-order mark: read in " + PageName(page) + ", " +
                             (code_page != 0 ? std::string("as asked")
                                             : CodePageSource() +
                                                   "; --code-page N reads it as a host with "
                                                   "code page N does"));
            break;
    }

    // One reading of the file answers every key.
    const std::vector<FallbackEntry> entries = ReadFallbackEntries(path, &page);
    std::vector<std::string> why(entries.size());
    std::vector<std::size_t> verified;  // the entries whose value is read and verified
    for (std::size_t i = 0; i < entries.size(); ++i) {
        why[i] = Unread(entries, i);
        if (why[i].empty()) verified.push_back(i);
    }
    ParallelFor(verified.size(), how, [&](std::size_t n) {
        const FallbackEntry& e = entries[verified[n]];
        why[verified[n]] = Problem(TextOf(e.read), e.read.count, public_key);
    });

    // A file without a byte-order mark may have been written in another code
    // page: a failed line that another reading serves is said to be so.
    std::vector<std::size_t> failed;
    for (std::size_t i : verified) {
        if (!why[i].empty()) failed.push_back(i);
    }
    if (bom == Bom::kAbsent && !failed.empty()) {
        const std::vector<OtherReading> other =
            ReadInOtherPages(path, page, entries, failed, public_key, how.threads);
        for (std::size_t n = 0; n < failed.size(); ++n) {
            const FallbackEntry& e = entries[failed[n]];
            const std::u16string value = ValueOf(TextOf(e.read));
            if (!other[n].page.empty()) {
                why[failed[n]] = "the file is not in this code page: read in " + PageName(page) +
                                 " the value is \"" + Printable(value) +
                                 "\" and does not verify; read in " + other[n].page +
                                 " it is \"" + Printable(other[n].value) +
                                 "\" and verifies (kxsign ini writes a file every host reads "
                                 "alike)";
            } else if (value.find(u'\uFFFD') != std::u16string::npos) {
                why[failed[n]] += " (the value holds U+FFFD, which " + PageName(page) +
                                  " makes of bytes it does not decode)";
            }
        }
    }

    std::size_t served = 0, skipped = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FallbackEntry& e = entries[i];
        const std::string where =
            "line " + std::to_string(e.line) + ": key \"" + Printable(e.key) + "\": ";
        if (why[i].empty()) {
            report.push_back(where + "served: \"" + Printable(ValueOf(TextOf(e.read))) + "\"");
            ++served;
        } else {
            report.push_back(where + "skipped: " + why[i]);
            ++skipped;
        }
    }
    if (entries.empty()) report.push_back("no section [kxprofile_r], or it holds no entries");
    report.push_back(std::to_string(served) + " served, " + std::to_string(skipped) +
                     " skipped");
    return skipped == 0 && served > 0;
}

}  // namespace kxsign
