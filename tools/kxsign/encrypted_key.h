// Private keys at rest: the PKCS#8 wrapping of an RSA key, and its encrypted
// form (PBES2: PBKDF2 with HMAC-SHA-256 and AES-256-CBC), as OpenSSL reads
// and writes them.
#ifndef KXSIGN_ENCRYPTED_KEY_H
#define KXSIGN_ENCRYPTED_KEY_H

#include <cstddef>
#include <string>
#include <vector>

#include "secret.h"

namespace kxsign {

// The PBKDF2 iterations new files get, and the most a file may ask for (a
// larger count would only make a crafted file take hours to try).
constexpr unsigned long kKeyIterations = 600000;
constexpr unsigned long kMaxKeyIterations = 10000000;

// Where the PKCS#1 RSAPrivateKey lies in `der` when it is a PKCS#8
// PrivateKeyInfo for an RSA key: no copy is made.
bool FindPkcs1InPkcs8(const unsigned char* der, std::size_t size, const unsigned char*& pkcs1,
                      std::size_t& pkcs1_size);

// Whether `der` begins as an EncryptedPrivateKeyInfo does (an algorithm
// where a plain key has its version), whether or not the rest is whole.
bool LooksEncrypted(const unsigned char* der, std::size_t size);

// Decrypts an EncryptedPrivateKeyInfo into the PrivateKeyInfo in `plain`.
// False with a one-line reason: a scheme other than PBES2 with PBKDF2 and
// AES-CBC, a malformed file, or "wrong passphrase".
bool DecryptPrivateKey(const unsigned char* der, std::size_t size, const Secret& passphrase,
                       Secret& plain, std::string& error);

// The encrypted PEM file ("ENCRYPTED PRIVATE KEY") of the PKCS#1 key `pkcs1`,
// with a fresh salt and IV.
bool EncryptPrivateKey(const Secret& pkcs1, const Secret& passphrase, std::string& pem,
                       std::string& error);

}  // namespace kxsign

#endif
