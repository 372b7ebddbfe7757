// Key files: the private key that signs and the public key a library is
// built with. Private key bytes are wiped from memory after use.
#ifndef KXSIGN_KEYS_H
#define KXSIGN_KEYS_H

#include <string>
#include <vector>

#define LTM_DESC
#include <tomcrypt.h>

namespace kxsign {

constexpr int kModulusBits = 1024;
constexpr long kPublicExponent = 65537;
constexpr std::size_t kPublicKeySize = 140;

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& out,
                   std::string& error);

// Loads an RSA private key with a 1024-bit modulus: PKCS#1 or unencrypted
// PKCS#8, DER or PEM.
// On success the caller owns `key` and frees it with rsa_free.
bool LoadPrivateKey(const std::string& path, rsa_key& key, std::string& error);

// Loads a public key file in the form a library is built with.
bool LoadPublicKey(const std::string& path, std::vector<unsigned char>& der,
                   std::string& error);

// Makes a new key pair and writes it to two new files; refuses to replace
// an existing file. The private key file is readable by its owner only.
bool GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     std::string& error);

// Creates `path` with `mode` and writes `bytes`; never replaces a file.
bool WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                  unsigned mode, std::string& error);

}  // namespace kxsign

#endif
