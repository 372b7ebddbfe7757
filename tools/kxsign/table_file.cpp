#include "table_file.h"

#include <map>

#include "profile/table_grammar.h"
#include "profile/tokens.h"
#include "signature/signature.h"
#include "signature_text.h"
#include "signer.h"
#include "utf.h"

namespace kxsign {
namespace {

std::string Quoted(std::u16string_view text) { return "\"" + Printable(text) + "\""; }

std::string WhyMalformed(const kx::TableLine& parsed, std::u16string_view line) {
    using Form = kx::TableLine::Form;
    std::string why;
    if (parsed.form == Form::kNotKeyAndRest) {
        why = parsed.tokens < 2 ? "needs a key, \"=\" and a value"
                                : "\"=\" splits it into " + std::to_string(parsed.tokens) +
                                      " parts, not 2 (no \"=\" in keys or values)";
    } else if (parsed.form == Form::kNotValueAndSig) {
        why = parsed.tokens < 2 ? "needs a value, \",\" and a signature after the \"=\""
                                : "\",\" splits the value and signature into " +
                                      std::to_string(parsed.tokens) +
                                      " parts, not 2 (no \",\" in values)";
    } else {
        // CheckTable calls this only for lines that are neither blank nor candidates, so whatever
        // form is left is reported as an empty signature.
        why = "empty signature";
    }
    // Only a CR that survives TrimSet counts. The first search spares lines without any CR the
    // trimming.
    if (line.find(u'\r') != std::u16string_view::npos &&
        kx::TrimSet(line).find(u'\r') != std::u16string_view::npos) {
        why += "; the line holds a CR: lines that end in CR alone are not split, only LF "
               "ends a line";
    }
    return why;
}

// An empty value is kept apart from a failed check so that the report does not blame the signature
// text for it.
enum class Verdict { kVerified, kNotVerified, kEmptyValue };

// Checked as the library checks it: the table's code units up to a U+0000,
// decoded as they are.
std::u16string_view SignatureText(const kx::TableLine& parsed) {
    // Without a U+0000, find gives npos and substr keeps the whole text. The view points into the
    // table's text and copies nothing.
    return parsed.signature.substr(0, parsed.signature.find(u'\0'));
}

// What the library makes of a candidate line's signature. Runs on any
// thread: LibTomCrypt is only read.
Verdict Verify(const kx::TableLine& parsed, const std::vector<unsigned char>& public_key) {
    // SignValue takes its message from the same function, so signing and checking agree on the
    // bytes.
    const std::vector<unsigned char> message = kx::SignedBytes(parsed.value);
    if (message.empty()) return Verdict::kEmptyValue;
    // Anything but 1 counts as not verified, errors included.
    return kx::VerifyWithPublicKey(public_key.data(), public_key.size(), message.data(),
                                   static_cast<long>(message.size()),
                                   SignatureText(parsed)) == 1
               ? Verdict::kVerified
               : Verdict::kNotVerified;
}

}  // namespace

bool BuildTable(const std::vector<Entry>& entries, rsa_key& key,
                std::vector<unsigned char>& table, std::string& error,
                const SigningOptions& how) {
    table.clear();
    std::vector<std::u16string_view> values;
    values.reserve(entries.size());
    // These views point into the entries' own strings, so `entries` must stay unchanged until
    // signing ends.
    for (const Entry& e : entries) values.emplace_back(e.value);
    std::vector<std::string> signatures;
    std::size_t failed = 0;
    // Nothing has been appended yet, so a failure leaves the table empty. The failed index leads
    // back to the entry's own line number.
    if (!SignValues(key, values, how, signatures, failed)) {
        error = "line " + std::to_string(entries[failed].line) + ": cannot sign the value";
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        AppendUtf16le(e.key + u"=" + e.value + u",", table);
        // The signature is ASCII hex, so widening it char by char gives the right UTF-16.
        AppendUtf16le(std::u16string(signatures[i].begin(), signatures[i].end()), table);
        AppendUtf16le(u"\r\n", table);
    }
    return true;
}

bool CheckTable(const std::vector<unsigned char>& table,
                const std::vector<unsigned char>& public_key,
                std::vector<std::string>& report, const ThreadOptions& how,
                TableCounts* counts) {
    report.clear();
    const std::u16string text = kx::TableText(table.data(), table.size());
    struct Line {
        std::u16string_view text;
        kx::TableLine parsed;
        Verdict verdict = Verdict::kNotVerified;
    };
    std::vector<Line> lines;
    std::vector<std::size_t> candidates;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view line(text.data() + start, end - start);
        start = end + 1;
        lines.push_back({line, kx::ParseTableLine(line)});
        if (lines.back().parsed.form == kx::TableLine::Form::kCandidate) {
            candidates.push_back(lines.size() - 1);
        }
    }
    // Every verdict stands alone, so they are found on every thread; which
    // line stores a key is then settled below, in order.
    ParallelFor(candidates.size(), how, [&](std::size_t i) {
        Line& line = lines[candidates[i]];
        line.verdict = Verify(line.parsed, public_key);
    });

    std::map<std::u16string, std::size_t> stored;
    std::size_t skipped = 0;
    std::size_t number = 0;
    for (const Line& entry : lines) {
        const std::u16string_view line = entry.text;
        const kx::TableLine& parsed = entry.parsed;
        const std::string where = "line " + std::to_string(++number) + ": ";

        if (parsed.form == kx::TableLine::Form::kBlank) {
            report.push_back(where + "blank");
            continue;
        }
        const bool bom = number == 1 && !parsed.key.empty() && parsed.key[0] == 0xFEFF;
        if (parsed.form != kx::TableLine::Form::kCandidate) {
            report.push_back(where + "skipped: malformed: " + WhyMalformed(parsed, line));
            ++skipped;
            continue;
        }
        const auto earlier = stored.find(std::u16string(parsed.key));
        if (earlier != stored.end()) {
            report.push_back(where + "skipped: key " + Quoted(parsed.key) +
                             " already stored by line " + std::to_string(earlier->second));
            ++skipped;
            continue;
        }
        if (entry.verdict == Verdict::kEmptyValue) {
            report.push_back(where + "skipped: the value is empty, and an empty value never "
                                     "verifies");
            ++skipped;
            continue;
        }
        if (entry.verdict != Verdict::kVerified) {
            report.push_back(where + "skipped: " + SignatureProblem(SignatureText(parsed)));
            ++skipped;
            continue;
        }
        stored.emplace(parsed.key, number);
        std::string note;
        if (bom) {
            note = " (the table starts with U+FEFF, which stays part of this key: a query "
                   "for " + Quoted(parsed.key.substr(1)) + " will not find it)";
        }
        if (parsed.value.find(u'\0') != std::u16string_view::npos) {
            note += " (the value holds U+0000: only the part before it is signed and "
                    "handed out)";
        }
        if (parsed.signature.find(u'\0') != std::u16string_view::npos) {
            note += " (the signature ends at its U+0000: what follows is not read)";
        }
        report.push_back(where + "stored as key " + Quoted(parsed.key) + note);
    }
    if (table.size() % 2 != 0) {
        report.push_back("note: the table has an odd number of bytes; the last byte is "
                         "ignored");
    }
    report.push_back(std::to_string(stored.size()) + " stored, " + std::to_string(skipped) +
                     " skipped");
    if (counts != nullptr) *counts = {stored.size(), skipped};
    return skipped == 0;
}

}  // namespace kxsign
