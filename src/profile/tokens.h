// The token rules of the profile table.
#ifndef KXPROFILE_PROFILE_TOKENS_H
#define KXPROFILE_PROFILE_TOKENS_H

#include <string_view>
#include <vector>

namespace kx {

// Splits `text` at every code unit in `delimiters`. Tokens are never empty:
// delimiters at either end or in a run separate nothing. The views point
// into `text`, which must outlive them.
std::vector<std::u16string_view> SplitTokens(std::u16string_view text,
                                             std::u16string_view delimiters);

// SplitTokens for a line that must split into exactly two tokens: returns
// how many tokens `text` splits into at `delimiter`, and the first two in
// `first` and `second`. Allocates nothing.
std::size_t SplitInTwo(std::u16string_view text, char16_t delimiter,
                       std::u16string_view& first, std::u16string_view& second);

// `text` without leading and trailing space, tab, CR and LF.
std::u16string_view TrimSet(std::u16string_view text);

}  // namespace kx

#endif
