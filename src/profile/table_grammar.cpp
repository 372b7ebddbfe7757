#include "profile/table_grammar.h"

#include "profile/tokens.h"

namespace kx {

std::u16string TableText(const unsigned char* bytes, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return text;
}

std::vector<std::u16string_view> TableLines(std::u16string_view text) {
    return SplitTokens(text, u"\n");
}

TableLine ParseTableLine(std::u16string_view line) {
    TableLine parsed;
    line = TrimSet(line);
    if (line.empty()) return parsed;

    const auto key_and_rest = SplitTokens(line, u"=");
    if (key_and_rest.size() != 2) {
        parsed.form = TableLine::Form::kNotKeyAndRest;
        parsed.tokens = key_and_rest.size();
        return parsed;
    }
    parsed.key = TrimSet(key_and_rest[0]);

    const auto value_and_sig = SplitTokens(TrimSet(key_and_rest[1]), u",");
    if (value_and_sig.size() != 2) {
        parsed.form = TableLine::Form::kNotValueAndSig;
        parsed.tokens = value_and_sig.size();
        return parsed;
    }
    parsed.value = TrimSet(value_and_sig[0]);
    parsed.signature = TrimSet(value_and_sig[1]);
    parsed.form = parsed.signature.empty() || parsed.signature[0] == u'\0'
                      ? TableLine::Form::kNoSignature
                      : TableLine::Form::kCandidate;
    return parsed;
}

std::vector<unsigned char> SignedBytes(std::u16string_view value) {
    value = value.substr(0, value.find(u'\0'));
    std::vector<unsigned char> bytes;
    bytes.reserve(value.size() * 2);
    for (char16_t unit : value) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

}  // namespace kx
