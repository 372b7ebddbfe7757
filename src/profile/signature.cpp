#include "profile/signature.h"

#include <new>

#define LTM_DESC
#include <tomcrypt.h>

namespace kx {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void RegisterCrypto() {
    if (register_prng(&sprng_desc) == -1) return;
    ltc_mp = ltm_desc;
    register_hash(&sha1_desc);
}

bool DecodeHexSignature(const char* text, std::vector<unsigned char>& out) {
    out.clear();
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    if (length % 2 != 0) return false;
    out.reserve(length / 2);
    for (std::size_t i = 0; i < length; i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

int VerifyWithPublicKey(const unsigned char* key, std::size_t key_size,
                        const unsigned char* message, long message_size,
                        const char* hex) {
    if (hex == nullptr) return -1;
    std::vector<unsigned char> signature;
    if (!DecodeHexSignature(hex, signature)) return -1;
    if (message == nullptr || message_size <= 0 || signature.empty()) return -1;
    if (key == nullptr || key_size == 0) return -1;
    // Without a math provider rsa_import's argument check would abort.
    if (ltc_mp.name == nullptr) return -1;

    // Running out of memory says nothing about the signature: it is not
    // reported as "does not verify", which would drop a good value.
    rsa_key rsa;
    const int imported = rsa_import(key, static_cast<unsigned long>(key_size), &rsa);
    if (imported == CRYPT_MEM) throw std::bad_alloc();
    if (imported != CRYPT_OK) return -1;
    const int hash = find_hash("sha1");
    int status = 0;
    // The verdict is in `status`: CRYPT_OK alone only means the call ran.
    const int err = rsa_verify_hash_ex(
        signature.data(), static_cast<unsigned long>(signature.size()), message,
        static_cast<unsigned long>(message_size), LTC_PKCS_1_PSS, hash, 0,
        &status, &rsa);
    rsa_free(&rsa);
    if (err == CRYPT_MEM) throw std::bad_alloc();
    return err == CRYPT_OK && status == 1 ? 1 : -1;
}

}  // namespace kx
