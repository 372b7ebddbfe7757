#include "keys.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kxsign {
namespace {

std::string Reason() { return std::strerror(errno); }

// Wipes a buffer that held key material before it is released.
struct Wiped {
    std::vector<unsigned char> bytes;
    ~Wiped() {
        if (!bytes.empty()) zeromem(bytes.data(), bytes.size());
    }
};

// The DER of a PEM "RSA PRIVATE KEY" (PKCS#1) or "PRIVATE KEY" (PKCS#8)
// block, or the file's bytes as they are.
bool PrivateKeyDer(const std::vector<unsigned char>& file, Wiped& der,
                   std::string& error) {
    const std::string text(file.begin(), file.end());
    std::size_t begin = std::string::npos;
    std::string label;
    for (const char* candidate : {"RSA PRIVATE KEY", "PRIVATE KEY"}) {
        begin = text.find(std::string("-----BEGIN ") + candidate + "-----");
        if (begin != std::string::npos) {
            label = candidate;
            break;
        }
    }
    if (begin == std::string::npos) {
        if (text.find("-----BEGIN") != std::string::npos) {
            error = "a PEM file without a \"PRIVATE KEY\" block";
            return false;
        }
        der.bytes = file;
        return true;
    }
    begin += label.size() + 16;
    const std::size_t end = text.find("-----END " + label + "-----", begin);
    if (end == std::string::npos) {
        error = "PEM block has no end line";
        return false;
    }
    std::string base64;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ') base64 += text[i];
    }
    der.bytes.assign(base64.size() + 1, 0);
    unsigned long size = static_cast<unsigned long>(der.bytes.size());
    const int err = base64.empty()
                        ? CRYPT_INVALID_PACKET
                        : base64_decode(reinterpret_cast<const unsigned char*>(base64.data()),
                                        static_cast<unsigned long>(base64.size()),
                                        der.bytes.data(), &size);
    if (!base64.empty()) zeromem(&base64[0], base64.size());
    if (err != CRYPT_OK) {
        error = "PEM block is not valid base64";
        return false;
    }
    der.bytes.resize(size);
    return true;
}

// PKCS#1 first, then an unencrypted PKCS#8 wrapping of it.
bool ImportPrivate(const std::vector<unsigned char>& der, rsa_key& key) {
    if (der.empty()) return false;
    const auto size = static_cast<unsigned long>(der.size());
    return rsa_import(der.data(), size, &key) == CRYPT_OK ||
           rsa_import_pkcs8(der.data(), size, nullptr, 0, &key) == CRYPT_OK;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& out,
                   std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + Reason();
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    return true;
}

bool LoadPrivateKey(const std::string& path, rsa_key& key, std::string& error) {
    Wiped file;
    if (!ReadFileBytes(path, file.bytes, error)) return false;
    Wiped der;
    if (!PrivateKeyDer(file.bytes, der, error)) {
        error = path + ": " + error;
        return false;
    }
    if (!ImportPrivate(der.bytes, key)) {
        error = path + ": not an RSA private key";
        return false;
    }
    if (key.type != PK_PRIVATE) {
        rsa_free(&key);
        error = path + ": holds a public key; signing needs the private key";
        return false;
    }
    if (ltc_mp.count_bits(key.N) != kModulusBits) {
        rsa_free(&key);
        error = path + ": the modulus is not 1024 bits, which the library requires";
        return false;
    }
    return true;
}

bool LoadPublicKey(const std::string& path, std::vector<unsigned char>& der,
                   std::string& error) {
    if (!ReadFileBytes(path, der, error)) return false;
    rsa_key key;
    if (der.size() != kPublicKeySize ||
        rsa_import(der.data(), static_cast<unsigned long>(der.size()), &key) != CRYPT_OK) {
        error = path + ": not a 140-byte DER PKCS#1 RSA public key";
        return false;
    }
    const bool fits = key.type == PK_PUBLIC && ltc_mp.count_bits(key.N) == kModulusBits;
    rsa_free(&key);
    if (!fits) {
        error = path + ": not a public key with a 1024-bit modulus";
        return false;
    }
    return true;
}

}  // namespace kxsign
