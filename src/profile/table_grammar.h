// The profile table: UTF-16LE lines of "key = value , signature".
#ifndef KXPROFILE_PROFILE_TABLE_GRAMMAR_H
#define KXPROFILE_PROFILE_TABLE_GRAMMAR_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// What the grammar makes of one line, before its signature is checked.
struct TableLine {
    enum class Form {
        kBlank,            // empty or whitespace only
        kNotKeyAndRest,    // "=" does not split it into exactly 2 tokens
        kNotValueAndSig,   // "," does not split the rest into exactly 2 tokens
        kNoSignature,      // the signature text is empty or starts with U+0000
        kCandidate,        // key, value and signature text found
    };
    Form form = Form::kBlank;
    std::size_t tokens = 0;        // token count of the split that failed
    std::u16string_view key;       // trimmed
    std::u16string_view value;     // trimmed
    std::u16string_view signature; // trimmed
};

// The table's code units: floor(size / 2) little-endian units; an odd final
// byte is ignored and a leading U+FEFF is an ordinary code unit.
std::u16string TableText(const unsigned char* bytes, std::size_t size);

// The `count` little-endian code units at `bytes`, written to `out`.
void DecodeTableUnits(const unsigned char* bytes, std::size_t count, char16_t* out);

// The table's lines, split at LF; the views point into `text`.
std::vector<std::u16string_view> TableLines(std::u16string_view text);

// Applies the line grammar; the views point into `line`.
TableLine ParseTableLine(std::u16string_view line);


}  // namespace kx

#endif
