/*
 * Gives the tests files as bytes, text or tab-separated rows, signs values with one fixed key, and
 * turns short markers in table text into real or deliberately damaged signatures. The private key
 * is loaded on the first signing call and shared by later ones. Table text usually goes through
 * ExpandSignatures, which calls Sign for each marker, and then through Utf16le to become the bytes
 * a loader reads. Unreadable files, a key that does not load and bad UTF-8 throw
 * std::runtime_error, so a broken fixture stops a test.
 */
#include "test_support.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "keys.h"
#include "signer.h"
#include "utf.h"

namespace kxtest {
namespace {

struct TestKey {
    rsa_key key{};
    // PrepareCrypto runs before the key is parsed. If loading throws, the destructor does not run,
    // and the next call to TheTestKey tries again.
    TestKey() {
        kxsign::PrepareCrypto();
        std::string error;
        if (!kxsign::LoadPrivateKey(DataPath("vectors/test-private.der"), key, error)) {
            throw std::runtime_error(error);
        }
    }
    ~TestKey() { rsa_free(&key); }
};

TestKey& TheTestKey() {
    static TestKey test_key;
    return test_key;
}

}  // namespace

std::string DataPath(const std::string& relative) {
    return std::string(KX_TEST_DATA_DIR) + "/" + relative;
}

std::string BinPath(const std::string& name) { return std::string(KX_TEST_BIN_DIR) + "/" + name; }

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators copy every byte, whitespace included, which formatted extraction
    // would skip.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string Sign(std::u16string_view value) { return kxsign::SignValue(TheTestKey().key, value); }

std::string SignBytes(const std::vector<unsigned char>& message) {
    return kxsign::SignMessage(TheTestKey().key, message);
}

// Read once; the reference stays valid until the program's statics are destroyed.
const std::vector<unsigned char>& TestPublicKey() {
    static const std::vector<unsigned char> key = ReadBytes(DataPath("vectors/test-public.der"));
    return key;
}

std::u16string ExpandSignatures(std::u16string_view source) {
    std::u16string text(source);
    // Escapes are decoded before any signing, so a value after "$" may hold units such as U+0000
    // that are awkward to write in a fixture. Six units become one, and exactly four hex digits
    // are expected.
    for (std::size_t at; (at = text.find(u"\\u")) != std::u16string::npos;) {
        const std::string hex(text.begin() + static_cast<long>(at) + 2,
                              text.begin() + static_cast<long>(at) + 6);
        text.replace(at, 6, 1, static_cast<char16_t>(std::stoul(hex, nullptr, 16)));
    }
    // Each pass replaces the first "$" left. The loop ends because the inserted digits never
    // contain one. In "k=v,$!v" the marker is at 4, the value starts at 6, and three units give
    // way to the signature.
    for (std::size_t at; (at = text.find(u'$')) != std::u16string::npos;) {
        std::size_t start = at + 1;
        char16_t how = u' ';
        if (start < text.size() && std::u16string_view(u"!<~>?^%").find(text[start]) !=
                                       std::u16string_view::npos) {
            how = text[start++];
        }
        const bool braced = start < text.size() && text[start] == u'{';
        if (braced) ++start;
        // A braced value may hold spaces and commas; a bare one stops at the first delimiter,
        // which stays in the text. Without an end mark the value runs to the end of the text.
        std::size_t end = braced ? text.find(u'}', start) : text.find_first_of(u" ,=\r\n\t", start);
        if (end == std::u16string::npos) end = text.size();
        std::string sig = Sign(text.substr(start, end - start));
        // Whatever digit was there, the result differs from it, so the length stays right and only
        // the content is wrong.
        if (how == u'!') sig[10] = sig[10] == 'A' ? 'B' : 'A';
        if (how == u'<') sig.resize(254);
        if (how == u'~') sig.resize(255);
        if (how == u'?') sig.back() = 'G';
        if (how == u'>') sig += "00";
        std::u16string units(sig.begin(), sig.end());
        for (std::size_t i = 0; i < units.size() && (how == u'^' || (how == u'%' && i == 0)); ++i) {
            // Fullwidth forms; letters alternate between the two cases.
            char16_t& u = units[i];
            // Relies on the signer's letters being uppercase. "B" at index 3 becomes U+FF42, at
            // index 2 U+FF22.
            u = u <= u'9' ? static_cast<char16_t>(0xFF10 + (u - u'0'))
                          : static_cast<char16_t>((i % 2 != 0 ? 0xFF41 : 0xFF21) + (u - u'A'));
        }
        text.replace(at, end - at + (braced ? 1 : 0), units);
    }
    return text;
}

std::u16string ExpandSignaturesUtf8(const std::string& utf8) {
    std::u16string text;
    if (!kxsign::Utf8ToUtf16(utf8, text)) throw std::runtime_error("fixture is not UTF-8");
    return ExpandSignatures(text);
}

std::string ReadText(const std::string& path) {
    const std::vector<unsigned char> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Low byte first, with no byte order mark added: U+0100 becomes 00 01. Surrogates are written as
// they stand, paired or not.
std::vector<unsigned char> Utf16le(std::u16string_view text) {
    std::vector<unsigned char> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

std::vector<unsigned char> FromHex(std::string_view hex) {
    std::vector<unsigned char> bytes;
    // An unpaired last digit is dropped: "ABC" gives the single byte AB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string ToHex(const std::vector<unsigned char>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::vector<std::map<std::string, std::string>> ReadTsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    auto split = [](const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) fields.push_back(field);
        // std::getline reports no field after a final tab, so "a\tb\t" would give two fields
        // instead of three.
        if (!line.empty() && line.back() == '\t') fields.emplace_back();
        return fields;
    };
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = split(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size(); ++i) {
            // A short row still has every column, with empty text for the absent ones; fields
            // beyond the header are ignored.
            row[header[i]] = i < fields.size() ? fields[i] : "";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kxtest
