/*
 * Turns the signer's text into Entry records, one line at a time, and stops at the first line it
 * can't accept. ReadEntries cuts out a line, converts it to UTF-16, splits it and hands the result
 * to Refusal, which returns a reason or an empty string. Refusal's last test runs the entry
 * through the library's own table parser, so a change in that grammar is followed here too. On
 * failure `entries` keeps what was read before the bad line.
 */
#include "entries.h"

#include <map>

#include "profile/table_grammar.h"
#include "profile/tokens.h"
#include "utf.h"

namespace kxsign {
namespace {

bool HasEdgeWhitespace(std::u16string_view text) {
    return kx::TrimSet(text).size() != text.size();
}

// Why the library would not read the entry back as written, or empty.
std::string Refusal(const Entry& e) {
    if (e.key.empty()) return "empty key";
    if (e.value.empty()) return "empty value (an empty value never verifies)";
    if (HasEdgeWhitespace(e.key)) return "key starts or ends with whitespace";
    if (HasEdgeWhitespace(e.value)) return "value starts or ends with whitespace";
    if (e.key.find(u'\0') != std::u16string::npos ||
        e.value.find(u'\0') != std::u16string::npos) {
        return "holds U+0000";
    }
    // The key needs no such test, since ReadEntries splits at the first "=": "a=b=c" gives key "a"
    // and value "b=c", refused here.
    if (e.value.find(u'=') != std::u16string::npos) return "value holds \"=\"";
    if (e.value.find(u',') != std::u16string::npos) return "value holds \",\"";
    // Whatever else the grammar would change is caught by reading it back.
    const std::u16string line = e.key + u"=" + e.value + u",0";
    // The "0" only fills the signature field: key "a" and value "b" are parsed as "a=b,0".
    const kx::TableLine parsed = kx::ParseTableLine(line);
    if (parsed.form != kx::TableLine::Form::kCandidate || parsed.key != e.key ||
        parsed.value != e.value) {
        return "the library would not read this entry back as written";
    }
    return {};
}

}  // namespace

bool ReadEntries(const std::string& text, std::vector<Entry>& entries, std::string& error) {
    entries.clear();
    std::map<std::u16string, std::size_t> seen;
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (std::size_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view raw(text.data() + start, end - start);
        // For a last line without LF this lands one past the end, which also ends the loop.
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        const std::string where = "line " + std::to_string(number) + ": ";
        std::u16string line;
        if (!Utf8ToUtf16(raw, line)) {
            error = where + "not valid UTF-8";
            return false;
        }
        // The trimmed view only decides whether to skip the line. The split below uses the
        // untrimmed one, so edge whitespace is refused, not silently dropped.
        const std::u16string_view trimmed = kx::TrimSet(line);
        if (trimmed.empty() || trimmed[0] == u'#') continue;
        const std::size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) {
            error = where + "no \"=\" between key and value";
            return false;
        }
        Entry entry{number, line.substr(0, eq), line.substr(eq + 1)};
        const std::string why = Refusal(entry);
        if (!why.empty()) {
            error = where + why;
            return false;
        }
        // On a duplicate, emplace leaves the map as it was, so `it` still holds the first line
        // number.
        const auto [it, fresh] = seen.emplace(entry.key, number);
        if (!fresh) {
            error = where + "key \"" + Printable(entry.key) + "\" already given on line " +
                    std::to_string(it->second);
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace kxsign
