// Profile tables through kx::ParseProfileTable, checked against a model of
// the table grammar and of "first verified line wins".
//
// The input is a template. Its first byte holds flags: bit 0 widens every
// other byte to one UTF-16 code unit (otherwise bytes are copied as they
// are, as the table's raw UTF-16LE), bits 1-3 pick the locale the loader
// runs under. In the rest:
//   01 i      the signature of sample value i (i & 0x80: lower-case digits)
//   02 i      sample value i
//   03 lo hi  the code unit hi:lo
//   04 i j    signature i with digit j changed (never verifies)
//   05 i n    the first n digits of signature i
//   06 b      the byte b as it is (a unit, when widening)
// so that mutations reach verified lines. Sample values are signed with the
// test private key at start-up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/codepage.h"
#include "fuzz_support.h"
#include "keys.h"
#include "profile/table_grammar.h"
#include "profile/table_loader.h"
#include "profile/tokens.h"
#include "signature/signature.h"
#include "signer.h"

namespace {

const std::u16string kSamples[] = {
    u"v",
    u"hello world",
    u"Gr\u00fc\u00dfe",
    u"\u65e5\u672c\u8a9e",
    u"\U0001F600x",
    u"a\tb  c",
    u"ab",
    u"\uFEFFbom",
    u"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
    u"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz",
    std::u16string(1, char16_t{0xD800}),  // a lone surrogate
};
constexpr std::size_t kSampleCount = sizeof kSamples / sizeof kSamples[0];

rsa_key g_key;
std::string g_signatures[kSampleCount];

std::string Sign(std::u16string_view value) {
    // Signatures are deterministic (no salt): the only text that can verify.
    static std::map<std::u16string, std::string> cache;
    std::u16string cut(value.substr(0, value.find(u'\0')));
    auto it = cache.find(cut);
    if (it != cache.end()) return it->second;
    std::string sig = kxsign::SignValue(g_key, cut);
    if (cache.size() < 4096) cache.emplace(cut, sig);
    return sig;
}

void PutUnit(std::vector<unsigned char>& out, char16_t unit) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
}

void PutAscii(std::vector<unsigned char>& out, const std::string& text) {
    for (char c : text) PutUnit(out, static_cast<unsigned char>(c));
}

std::vector<unsigned char> Expand(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> out;
    if (size == 0) return out;
    const bool widen = (data[0] & 1) != 0;
    std::size_t i = 1;
    const auto arg = [&](std::size_t k) -> unsigned {
        return i + k < size ? data[i + k] : 0;
    };
    while (i < size) {
        const std::uint8_t b = data[i];
        if (b == 6) {
            if (widen) PutUnit(out, static_cast<char16_t>(arg(1)));
            else out.push_back(static_cast<unsigned char>(arg(1)));
            i += 2;
            continue;
        }
        if (b >= 1 && b <= 5) {
            const std::size_t which = arg(1) % kSampleCount;
            std::string sig = g_signatures[which];
            switch (b) {
                case 1:
                    if (arg(1) & 0x80) {
                        for (char& c : sig) c = static_cast<char>(c >= 'A' ? c + 32 : c);
                    }
                    PutAscii(out, sig);
                    i += 2;
                    break;
                case 2:
                    for (char16_t u : kSamples[which]) PutUnit(out, u);
                    i += 2;
                    break;
                case 3:
                    PutUnit(out, static_cast<char16_t>(arg(1) | arg(2) << 8));
                    i += 3;
                    break;
                case 4: {
                    char& c = sig[arg(2) % sig.size()];
                    c = c == '0' ? '1' : '0';
                    PutAscii(out, sig);
                    i += 3;
                    break;
                }
                default:
                    PutAscii(out, sig.substr(0, arg(2)));
                    i += 3;
                    break;
            }
            continue;
        }
        if (widen) {
            PutUnit(out, b);
        } else {
            out.push_back(b);
        }
        ++i;
    }
    return out;
}

// The grammar as docs/formats.md states it, with token lists.
std::u16string_view Trim(std::u16string_view s) {
    const auto ws = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::u16string_view> Tokens(std::u16string_view s, char16_t delimiter) {
    std::vector<std::u16string_view> tokens;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(delimiter, start);
        if (end == std::u16string_view::npos) end = s.size();
        if (end > start) tokens.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

kx::TableLine ModelLine(std::u16string_view line) {
    kx::TableLine m;
    line = Trim(line);
    if (line.empty()) return m;
    const auto halves = Tokens(line, u'=');
    if (halves.size() != 2) {
        m.form = kx::TableLine::Form::kNotKeyAndRest;
        m.tokens = halves.size();
        return m;
    }
    m.key = Trim(halves[0]);
    const auto fields = Tokens(Trim(halves[1]), u',');
    if (fields.size() != 2) {
        m.form = kx::TableLine::Form::kNotValueAndSig;
        m.tokens = fields.size();
        return m;
    }
    m.value = Trim(fields[0]);
    m.signature = Trim(fields[1]);
    m.form = m.signature.empty() || m.signature[0] == u'\0' ? kx::TableLine::Form::kNoSignature
                                                           : kx::TableLine::Form::kCandidate;
    return m;
}

// The signature text up to its first U+0000, when all of it is ASCII.
bool AsciiSignature(std::u16string_view sig, std::string& out) {
    out.clear();
    for (char16_t u : sig) {
        if (u == 0) break;
        if (u >= 0x80) return false;
        out += static_cast<char>(u);
    }
    return true;
}

bool SameHex(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

void Check(const std::vector<unsigned char>& table) {
    kx::ProfileStore store;
    const std::size_t count = kx::ParseProfileTable(table.data(), table.size(), store);
    KXFUZZ_CHECK(count == kx::EntryCount(store));

    const std::u16string text = kx::TableText(table.data(), table.size());
    KXFUZZ_CHECK(text.size() == table.size() / 2);
    const auto lines = kx::TableLines(text);
    const auto model_lines = Tokens(text, u'\n');
    KXFUZZ_CHECK(lines.size() == model_lines.size());

    struct Expected {
        std::u16string value;
        std::string signature;
    };
    std::map<std::u16string, Expected, std::less<>> expected;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        KXFUZZ_CHECK(lines[n] == model_lines[n]);
        const kx::TableLine parsed = kx::ParseTableLine(lines[n]);
        const kx::TableLine model = ModelLine(lines[n]);
        KXFUZZ_CHECK(parsed.form == model.form);
        if (parsed.form == kx::TableLine::Form::kNotKeyAndRest ||
            parsed.form == kx::TableLine::Form::kNotValueAndSig) {
            KXFUZZ_CHECK(parsed.tokens == model.tokens);
        }
        if (parsed.form != kx::TableLine::Form::kCandidate) continue;
        KXFUZZ_CHECK(!parsed.signature.empty());
        KXFUZZ_CHECK(parsed.signature[0] != u'\0');
        KXFUZZ_CHECK(parsed.key == model.key);
        KXFUZZ_CHECK(parsed.value == model.value);
        KXFUZZ_CHECK(parsed.signature == model.signature);
        if (expected.count(parsed.key) != 0) continue;
        const std::u16string_view sig = parsed.signature.substr(0, parsed.signature.find(u'\0'));
        const auto message = kx::SignedBytes(parsed.value);
        if (kx::VerifyHexSignature(message.data(), static_cast<long>(message.size()), sig) == 1) {
            // Only the one signature the key makes for this value verifies;
            // anything else that does is a forgery the library accepted.
            std::string ascii;
            KXFUZZ_CHECK(AsciiSignature(parsed.signature, ascii));
            KXFUZZ_CHECK(SameHex(ascii, Sign(parsed.value)));
            expected.emplace(std::u16string(parsed.key),
                             Expected{std::u16string(parsed.value), ascii});
        }
    }

    KXFUZZ_CHECK(kx::EntryCount(store) == expected.size());
    std::u16string previous;
    bool first = true;
    for (std::size_t i = 0; i < kx::EntryCount(store); ++i) {
        const std::u16string_view key = kx::KeyAt(store, i);
        const std::u16string_view value = kx::ValueAt(store, i);
        KXFUZZ_CHECK(first || previous < key);  // no key twice, in order
        first = false;
        previous = key;
        const auto it = expected.find(key);
        KXFUZZ_CHECK(it != expected.end());
        KXFUZZ_CHECK(it->second.value == value);
        std::u16string_view found;
        KXFUZZ_CHECK(kx::FindValue(store, key, found) && found == value);
        // Every value handed out must verify, checked with the line's
        // signature read without the loader's conversion.
        const auto message = kx::SignedBytes(value);
        KXFUZZ_CHECK(!message.empty());
        const std::string& ascii = it->second.signature;
        KXFUZZ_CHECK(kx::VerifyHexSignature(message.data(), static_cast<long>(message.size()),
                                            std::u16string(ascii.begin(), ascii.end())) == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxsign::PrepareCrypto();
    std::string error;
    if (!kxsign::LoadPrivateKey(KXFUZZ_PRIVATE_KEY, g_key, error)) {
        std::fprintf(stderr, "fuzz_table_loader: %s\n", error.c_str());
        std::abort();
    }
    for (std::size_t i = 0; i < kSampleCount; ++i) {
        g_signatures[i] = Sign(kSamples[i]);
        KXFUZZ_CHECK(g_signatures[i].size() == 256);
    }
    kxfuzz::Locales();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> table = Expand(data, size);
    const auto& locales = kxfuzz::Locales();
    const std::size_t pick = size > 0 ? (data[0] >> 1 & 7u) % locales.size() : 0;
    kxfuzz::ScopedLocale in(locales[pick]);
    Check(table);
    return 0;
}
