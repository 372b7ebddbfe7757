// Key files: the private key that signs and the public key a library is
// built with. Private key bytes are wiped from memory after use.
#ifndef KXSIGN_KEYS_H
#define KXSIGN_KEYS_H

#include <functional>
#include <string>
#include <vector>

#include "secret.h"

#define LTM_DESC
#include <tomcrypt.h>

namespace kxsign {

constexpr int kModulusBits = 1024;
constexpr long kPublicExponent = 65537;
constexpr std::size_t kPublicKeySize = 140;

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& out,
                   std::string& error);

// Reads a whole file of at most `max` bytes into `out`, with no buffer
// between (for key and passphrase files).
bool ReadSecretFile(const std::string& path, std::size_t max, Secret& out, std::string& error);

// Gives the passphrase of the encrypted key file `path` in `passphrase`, or
// false with a reason.
using PassphraseSource =
    std::function<bool(const std::string& path, Secret& passphrase, std::string& error)>;

// Loads an RSA private key with a 1024-bit modulus: PKCS#1, PKCS#8 or
// encrypted PKCS#8 (PBES2 with PBKDF2 and AES-CBC), DER or PEM. The
// passphrase of an encrypted key comes from `passphrase`, asked only then;
// without one an encrypted key is refused. Key bytes pass only through
// Secret buffers, which are wiped.
// On success the caller owns `key` and frees it with rsa_free.
bool LoadPrivateKey(const std::string& path, const PassphraseSource& passphrase, rsa_key& key,
                    std::string& error);
bool LoadPrivateKey(const std::string& path, rsa_key& key, std::string& error);

// Loads a public key file in the form a library is built with.
bool LoadPublicKey(const std::string& path, std::vector<unsigned char>& der,
                   std::string& error);

// Refuses, with a reason, when either key file already exists or both are
// the same.
bool KeyFilesAreNew(const std::string& private_path, const std::string& public_path,
                    std::string& error);

// Makes a new key pair and writes it to two new files; refuses to replace
// an existing file. The private key file is readable by its owner only:
// encrypted PKCS#8 PEM under `passphrase`, or PKCS#1 DER when it is null.
bool GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     const Secret* passphrase, std::string& error);

}  // namespace kxsign

#endif
