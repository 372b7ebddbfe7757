#include "profile/table_grammar.h"

#include <cstring>

#include "profile/tokens.h"

namespace kx {

std::u16string TableText(const unsigned char* bytes, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) DecodeTableUnits(bytes, text.size(), &text[0]);
    return text;
}

void DecodeTableUnits(const unsigned char* bytes, std::size_t count, char16_t* out) {
    // Where code units are little-endian in memory too, the bytes are the
    // units already: one copy rather than a unit at a time.
    const char16_t one = 1;
    // The literal's terminator supplies the second byte, so this compares the unit 1 with the
    // bytes 01 00.
    if (std::memcmp(&one, "\1", 2) == 0) {
        if (count > 0) std::memcpy(out, bytes, count * 2);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

std::vector<std::u16string_view> TableLines(std::u16string_view text) {
    return SplitTokens(text, u"\n");
}

TableLine ParseTableLine(std::u16string_view line) {
    TableLine parsed;
    line = TrimSet(line);
    if (line.empty()) return parsed;

    // SplitTokens' rules, without building the token lists a line at a time.
    std::u16string_view key, rest;
    const std::size_t key_tokens = SplitInTwo(line, u'=', key, rest);
    // Empty tokens are not counted: "a==b,c" still gives 2, while "a=b=c" gives 3 and "=b,c" gives
    // 1.
    if (key_tokens != 2) {
        parsed.form = TableLine::Form::kNotKeyAndRest;
        parsed.tokens = key_tokens;
        return parsed;
    }
    parsed.key = TrimSet(key);

    std::u16string_view value, signature;
    const std::size_t value_tokens = SplitInTwo(TrimSet(rest), u',', value, signature);
    if (value_tokens != 2) {
        parsed.form = TableLine::Form::kNotValueAndSig;
        parsed.tokens = value_tokens;
        return parsed;
    }
    parsed.value = TrimSet(value);
    parsed.signature = TrimSet(signature);
    // Trimming can leave nothing here: "b, ," splits into "b" and a lone space. The empty test
    // must precede the read of the first unit.
    parsed.form = parsed.signature.empty() || parsed.signature[0] == u'\0'
                      ? TableLine::Form::kNoSignature
                      : TableLine::Form::kCandidate;
    return parsed;
}

}  // namespace kx
