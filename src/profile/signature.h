// The value signature: RSASSA-PSS with SHA-1 and salt length 0, over the
// value's UTF-16LE bytes taken as the message hash, in 256 hex digits.
#ifndef KXPROFILE_PROFILE_SIGNATURE_H
#define KXPROFILE_PROFILE_SIGNATURE_H

#include <cstddef>
#include <vector>

namespace kx {

// Prepares LibTomCrypt: the system random source, LibTomMath as the math
// provider and SHA-1. If the random source cannot be registered nothing
// else is done and every later verification fails. Not thread-safe: runs
// only inside the once-only set-up, or once at a tool's start.
void RegisterCrypto();

// Decodes hex digits (either case, nothing else) into `out`. False for an
// odd count or a character that is not a hex digit.
bool DecodeHexSignature(const char* text, std::vector<unsigned char>& out);

// 1 when `hex` is a valid signature of the message under the DER PKCS#1
// RSAPublicKey `key`, -1 in every other case. Throws std::bad_alloc when
// memory runs out, which is no verdict on the signature. Never hands
// LibTomCrypt a null pointer or an empty buffer, whose argument checks
// would abort.
int VerifyWithPublicKey(const unsigned char* key, std::size_t key_size,
                        const unsigned char* message, long message_size,
                        const char* hex);

// VerifyWithPublicKey with the library's built-in public key.
int VerifyHexSignature(const unsigned char* message, long message_size,
                       const char* hex);

}  // namespace kx

#endif
