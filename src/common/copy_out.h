// Hands a text to a caller's buffer under the rules every entry point
// shares: nothing is written beyond the capacity, a capacity of 0 or less
// or a null buffer is never written, and a text that does not fit with its
// terminator is not cut (a cut value was never signed): the buffer is left
// as it was and the caller learns the full size from the result.
#ifndef KXPROFILE_COMMON_COPY_OUT_H
#define KXPROFILE_COMMON_COPY_OUT_H

#include <cstdint>
#include <string_view>

namespace kx {

// Empties `dest` (writes its terminator) when there is room for one.
void ClearDestination(char16_t* dest, std::int32_t capacity);
void ClearDestination(char* dest, std::int32_t capacity);

// The byte-length result for the whole of `text`: 2 x its code units, or 0
// when that does not fit in 32 bits.
std::int32_t ByteLengthResult(std::u16string_view text);

// Copies `text` up to its first U+0000 and a terminator into `dest` when
// both fit. Returns ByteLengthResult(text); copies nothing when the text
// is too long for it.
std::int32_t CopyOut(std::u16string_view text, char16_t* dest,
                     std::int32_t capacity);

// Copies `text` and a terminator into `dest` when both fit; false otherwise.
bool CopyOut(std::string_view text, char* dest, std::int32_t capacity);

}  // namespace kx

#endif
