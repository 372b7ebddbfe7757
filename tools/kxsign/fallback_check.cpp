#include "fallback_check.h"

#include <map>

#include "parallel.h"
#include "platform/posix_ini.h"
#include "signature/signature.h"
#include "signature_text.h"
#include "thread_locale.h"
#include "utf.h"

namespace kxsign {
namespace {

namespace ini = kx::platform::posix;

constexpr std::size_t kReadUnits = 2048;  // the library's read, terminator included

std::u16string Folded(std::u16string key) {
    for (char16_t& unit : key) {
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return key;
}

// Why the value text the library reads for a key is not served, or empty.
std::string Problem(const std::u16string& text, std::size_t count,
                    const std::vector<unsigned char>& public_key) {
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
    if (kx::VerifyWithPublicKey(public_key.data(), public_key.size(), message.data(),
                                static_cast<long>(message.size()), signature) == 1) {
        return {};
    }
    if (count >= kReadUnits - 1) {
        return "the value text is cut at " + std::to_string(kReadUnits - 1) +
               " code units by the library's read, so its signature cannot verify";
    }
    return SignatureProblem(signature);
}

}  // namespace

bool LooksLikeFallbackFile(const std::vector<unsigned char>& bytes) {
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
    return i + 1 < bytes.size() && bytes[i] == '[' && bytes[i + 1] != 0;
}

bool CheckFallbackFile(const std::string& path, const std::vector<unsigned char>& public_key,
                       std::vector<std::string>& report, const ThreadOptions& how) {
    report.clear();
    const std::u16string section = u"kxprofile_r";
    const std::vector<ini::IniEntry> entries = ini::ListIniSection(path, section);
    struct Verdict {
        std::string why;   // empty: served
        std::u16string text;  // what the library reads for the key
    };
    std::vector<Verdict> verdicts(entries.size());
    std::map<std::u16string, std::size_t> first_line;
    std::vector<std::size_t> read;  // the entries the library reads a value for
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ini::IniEntry& e = entries[i];
        const auto [earlier, fresh] = first_line.emplace(Folded(e.key), e.line);
        if (e.key.empty()) {
            verdicts[i].why = "the empty key is never looked up";
        } else if (!fresh) {
            verdicts[i].why = "never read: the INI reader finds the key of line " +
                              std::to_string(earlier->second) + " first (it ignores ASCII case)";
        } else if (!e.has_value) {
            verdicts[i].why = "no \"=\": the key has no value";
        } else {
            read.push_back(i);
        }
    }
    // Each key is read and verified as the library does it, on every thread.
    // A file without a byte-order mark is decoded through the thread's code
    // page, so the workers take on the caller's locale.
    const void* caller = CurrentThreadLocale();
    ParallelFor(read.size(), how, [&](std::size_t n) {
        AdoptThreadLocale(caller);
        const ini::IniEntry& e = entries[read[n]];
        const ini::IniRead got = ini::ReadIniValue(path, section, e.key, u"", kReadUnits);
        Verdict& verdict = verdicts[read[n]];
        verdict.text = got.written.c_str();
        verdict.why = Problem(verdict.text, got.count, public_key);
    });

    std::size_t served = 0, skipped = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ini::IniEntry& e = entries[i];
        const std::string where =
            "line " + std::to_string(e.line) + ": key \"" + Printable(e.key) + "\": ";
        const Verdict& verdict = verdicts[i];
        if (verdict.why.empty()) {
            const std::u16string& text = verdict.text;
            report.push_back(where + "served: \"" + Printable(text.substr(0, text.find(u','))) +
                             "\"");
            ++served;
        } else {
            report.push_back(where + "skipped: " + verdict.why);
            ++skipped;
        }
    }
    if (entries.empty()) report.push_back("no section [kxprofile_r], or it holds no entries");
    report.push_back(std::to_string(served) + " served, " + std::to_string(skipped) +
                     " skipped");
    return skipped == 0 && served > 0;
}

}  // namespace kxsign
