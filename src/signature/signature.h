// The value signature: RSASSA-PSS with SHA-1 and salt length 0, over the
// value's UTF-16LE bytes taken as the message hash, in 256 hex digits.
#ifndef KXPROFILE_SIGNATURE_SIGNATURE_H
#define KXPROFILE_SIGNATURE_SIGNATURE_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace kx {

// The bytes a value's signature covers: its code units up to the first
// U+0000, 2 bytes each, low byte first.
std::vector<unsigned char> SignedBytes(std::u16string_view value);

// Prepares LibTomCrypt: the system random source, LibTomMath as the math
// provider and SHA-1. False when any of them cannot be registered; if the
// random source cannot, nothing else is done and every later verification
// fails. Not thread-safe: runs only inside the once-only set-up, or once at
// a tool's start.
bool RegisterCrypto();

// The longest signature any key LibTomCrypt takes can have (4096 bits): a
// longer text cannot verify, so its bytes never need more room than this.
constexpr std::size_t kMaxSignatureBytes = 512;

struct SignatureBytes {
    unsigned char bytes[kMaxSignatureBytes];
    std::size_t size = 0;
};

// Decodes the code units of `text` as hex digits (0-9, A-F, a-f and nothing
// else: no fullwidth forms, no U+0000, no code-page conversion) into `out`.
// False for an odd count, any other unit, or more than kMaxSignatureBytes.
bool DecodeHexSignature(std::u16string_view text, SignatureBytes& out);

// 1 when `hex` is a valid signature of the message under the DER PKCS#1
// RSAPublicKey `key`, -1 in every other case. Throws std::bad_alloc when
// memory runs out, which is no verdict on the signature. Never hands
// LibTomCrypt a null pointer or an empty buffer, whose argument checks
// would abort.
int VerifyWithPublicKey(const unsigned char* key, std::size_t key_size,
                        const unsigned char* message, long message_size,
                        std::u16string_view hex);

// An RSA public key imported once, for many verifications (the set-up's
// table lines): importing is a cost, not a part of the check. Made by
// ImportPublicKey, released by its destructor; verifications only read it,
// so it may be shared by threads once made.
struct ImportedKey {
    ImportedKey() = default;
    ImportedKey(const ImportedKey&) = delete;
    ImportedKey& operator=(const ImportedKey&) = delete;
    ~ImportedKey();
    void* rsa = nullptr;  // LibTomCrypt's key, or null when none was imported
    int hash = -1;        // SHA-1's index among LibTomCrypt's hashes
};

// Imports the DER PKCS#1 RSAPublicKey `key` into `out`; false when it does
// not import (then every verification with `out` gives -1). Throws
// std::bad_alloc when memory runs out.
bool ImportPublicKey(const unsigned char* key, std::size_t key_size, ImportedKey& out);

// VerifyWithPublicKey with a key imported already.
int VerifyWithImportedKey(const ImportedKey& key, const unsigned char* message,
                          long message_size, std::u16string_view hex);

// Imports the library's built-in public key into `out`, as ImportPublicKey.
bool ImportBuiltInKey(ImportedKey& out);

// VerifyWithPublicKey with the library's built-in public key. The
// signature is the view's code units exactly; a U+0000 in it is no digit.
int VerifyHexSignature(const unsigned char* message, long message_size,
                       std::u16string_view hex);
// The same for a terminated text; a null text is no signature.
int VerifyHexSignature(const unsigned char* message, long message_size,
                       const char16_t* hex);

}  // namespace kx

#endif
