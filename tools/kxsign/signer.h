// Making value signatures: RSASSA-PSS, SHA-1, salt length 0, over the
// value's UTF-16LE bytes taken as the message hash. With no salt the
// signature of a value under a key is always the same.
#ifndef KXSIGN_SIGNER_H
#define KXSIGN_SIGNER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "parallel.h"

namespace kxsign {

// Registers what signing and checking need; call once at start, on one
// thread, before any work runs on several: the workers only read it.
void PrepareCrypto();

// The 256 upper-case hex digits of the value's signature, or an empty string
// when the value is empty (an empty value never verifies) or signing fails.
std::string SignValue(rsa_key& key, std::u16string_view value);

// The signature of any message bytes, the empty message too, in the same
// form; empty when signing fails. For tests of what the library refuses.
std::string SignMessage(rsa_key& key, const std::vector<unsigned char>& message);

// Signing's threads and progress (lines signed of lines).
using SigningProgress = Progress;
using SigningOptions = ThreadOptions;

// The signatures of `values`, in their order, made on several threads. As
// signing is deterministic, the result is the same for any thread count.
// False when a value cannot be signed; `failed` is then its index, and no
// thread has started another value since.
bool SignValues(rsa_key& key, const std::vector<std::u16string_view>& values,
                const SigningOptions& options, std::vector<std::string>& signatures,
                std::size_t& failed);

}  // namespace kxsign

#endif
