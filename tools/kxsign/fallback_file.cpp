#include "fallback_file.h"

#include <map>

#include "signer.h"
#include "utf.h"

namespace kxsign {
namespace {

constexpr std::size_t kReadUnits = 2047;  // the library's read, terminator excluded
constexpr std::size_t kSignatureUnits = 256;

// Keys the INI reader takes for the same key: it matches ASCII letters
// regardless of case.
std::u16string Folded(std::u16string key) {
    for (char16_t& unit : key) {
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return key;
}

// What the INI reader would not hand back as written: it ends lines at CR
// as well as LF, trims vertical tab, form feed and Ctrl-Z (U+001A) too, and
// takes a line that starts with "[" and holds a "]" for a section header.
std::string IniRefusal(const Entry& e) {
    const auto edge = [](const std::u16string& text) {
        return text.front() == u'\v' || text.front() == u'\f' || text.back() == u'\v' ||
               text.back() == u'\f';
    };
    if (e.key[0] == u'[' && e.key.find(u']') != std::u16string::npos) {
        return "key starts with \"[\" and holds \"]\": the line would be a section header";
    }
    if ((e.key + e.value).find(u'\r') != std::u16string::npos) {
        return "holds a CR, which ends a line in an INI file";
    }
    if (edge(e.key) || edge(e.value)) return "starts or ends with a vertical tab or form feed";
    const auto ctrl_z = [](const std::u16string& text) {
        return text.front() == u'\x1A' || text.back() == u'\x1A';
    };
    if (ctrl_z(e.key) || ctrl_z(e.value)) {
        return "starts or ends with U+001A (Ctrl-Z), which the INI reader trims";
    }
    if (e.value.size() + 1 + kSignatureUnits > kReadUnits) {
        return "value has " + std::to_string(e.value.size()) +
               " code units; with its signature the library reads at most " +
               std::to_string(kReadUnits - 1 - kSignatureUnits);
    }
    return {};
}

}  // namespace

bool BuildFallbackFile(const std::vector<Entry>& entries, rsa_key& key,
                       std::vector<unsigned char>& file, std::string& error,
                       const SigningOptions& how) {
    file.clear();
    std::map<std::u16string, std::size_t> seen;
    std::vector<std::u16string_view> values;
    values.reserve(entries.size());
    for (const Entry& e : entries) {
        const std::string where = "line " + std::to_string(e.line) + ": ";
        const std::string why = IniRefusal(e);
        if (!why.empty()) {
            error = where + why;
            return false;
        }
        const auto [it, fresh] = seen.emplace(Folded(e.key), e.line);
        if (!fresh) {
            error = where + "key \"" + Printable(e.key) + "\" is the key of line " +
                    std::to_string(it->second) + " to the INI reader, which ignores case";
            return false;
        }
        values.emplace_back(e.value);
    }
    std::vector<std::string> signatures;
    std::size_t failed = 0;
    if (!SignValues(key, values, how, signatures, failed)) {
        error = "line " + std::to_string(entries[failed].line) + ": cannot sign the value";
        return false;
    }
    AppendUtf16le(u"\uFEFF[kxprofile_r]\r\n", file);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        AppendUtf16le(e.key + u"=" + e.value + u",", file);
        AppendUtf16le(std::u16string(signatures[i].begin(), signatures[i].end()), file);
        AppendUtf16le(u"\r\n", file);
    }
    return true;
}

}  // namespace kxsign
