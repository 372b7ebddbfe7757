// Making value signatures: RSASSA-PSS, SHA-1, salt length 0, over the
// value's UTF-16LE bytes taken as the message hash. With no salt the
// signature of a value under a key is always the same.
#ifndef KXSIGN_SIGNER_H
#define KXSIGN_SIGNER_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

namespace kxsign {

// Registers what signing and checking need; call once at start.
void PrepareCrypto();

// The 256 upper-case hex digits of the value's signature, or an empty string
// when the value is empty (an empty value never verifies) or signing fails.
std::string SignValue(rsa_key& key, std::u16string_view value);

// The signature of any message bytes, the empty message too, in the same
// form; empty when signing fails. For tests of what the library refuses.
std::string SignMessage(rsa_key& key, const std::vector<unsigned char>& message);

// Told, on the calling thread, how many of `total` values are signed: about
// ten times a second while signing runs, and once at the end.
using SigningProgress = std::function<void(std::size_t done, std::size_t total)>;

struct SigningOptions {
    unsigned threads = 0;  // 0: one per hardware thread
    SigningProgress progress;
};

// The signatures of `values`, in their order, made on several threads. As
// signing is deterministic, the result is the same for any thread count.
// False when a value cannot be signed; `failed` is then the first such index.
bool SignValues(rsa_key& key, const std::vector<std::u16string_view>& values,
                const SigningOptions& options, std::vector<std::string>& signatures,
                std::size_t& failed);

}  // namespace kxsign

#endif
