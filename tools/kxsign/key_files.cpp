// Writing key files: never replacing a key, private keys readable by their
// owner only.
#include "encrypted_key.h"
#include "files.h"
#include "keys.h"

namespace kxsign {

bool KeyFilesAreNew(const std::string& private_path, const std::string& public_path,
                    std::string& error) {
    // The paths are compared as text, so two spellings of one file pass here; WriteNewFile then
    // refuses the second write because the first has created the file.
    if (private_path == public_path) {
        error = "the private and public key files must differ";
        return false;
    }
    for (const std::string* path : {&private_path, &public_path}) {
        if (PathExists(*path)) {
            error = *path + ": already exists; not replacing it";
            return false;
        }
    }
    return true;
}

bool GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     const Secret* passphrase, std::string& error) {
    // Checked before the slow key generation; WriteNewFile tests again when it creates each file.
    if (!KeyFilesAreNew(private_path, public_path, error)) return false;
    const int prng = find_prng("sprng");
    rsa_key key;
    // The size is in bytes, 1024 / 8 = 128. The PRNG state may be null because sprng keeps none.
    if (rsa_make_key(nullptr, prng, kModulusBits / 8, kPublicExponent, &key) != CRYPT_OK) {
        error = "cannot make a key pair (no system random source?)";
        return false;
    }
    Secret secret(4096);
    // In: the room in the buffer. Out: the bytes written, which set_size takes over below.
    unsigned long secret_size = static_cast<unsigned long>(secret.capacity());
    std::vector<unsigned char> pub(1024);
    unsigned long pub_size = static_cast<unsigned long>(pub.size());
    const bool exported =
        rsa_export(secret.data(), &secret_size, PK_PRIVATE, &key) == CRYPT_OK &&
        rsa_export(pub.data(), &pub_size, PK_PUBLIC, &key) == CRYPT_OK;
    // The key is released on both outcomes of the export; rsa_free comes first because it needs
    // the pointers that zeromem clears.
    rsa_free(&key);
    zeromem(&key, sizeof key);
    // The DER of a 1024-bit key with e = 65537 has a fixed length: 3 bytes of sequence header, 132
    // for the modulus and 5 for the exponent make 140.
    if (!exported || pub_size != kPublicKeySize) {
        error = "cannot encode the new key pair";
        return false;
    }
    secret.set_size(secret_size);
    pub.resize(pub_size);
    std::string pem;
    if (passphrase != nullptr && !EncryptPrivateKey(secret, *passphrase, pem, error)) return false;
    const bool written =
        passphrase != nullptr
            ? WriteNewFile(private_path, reinterpret_cast<const unsigned char*>(pem.data()),
                           pem.size(), true, error)
            : WriteNewFile(private_path, secret.data(), secret.size(), true, error);
    if (!written) return false;
    if (!WriteNewFile(public_path, pub.data(), pub.size(), false, error)) {
        // This call created the private file, so removing it cannot hit an older key, and no half
        // of a pair stays behind.
        RemoveFile(private_path);
        return false;
    }
    return true;
}

}  // namespace kxsign
