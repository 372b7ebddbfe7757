#include "profile/signature.h"

#include <new>

#define LTM_DESC
#include <tomcrypt.h>

namespace kx {
namespace {

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

bool RegisterCrypto() {
    if (register_prng(&sprng_desc) == -1) return false;
    ltc_mp = ltm_desc;
    return register_hash(&sha1_desc) != -1;
}

bool DecodeHexSignature(std::u16string_view text, SignatureBytes& out) {
    out.size = 0;
    if (text.size() % 2 != 0 || text.size() / 2 > kMaxSignatureBytes) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            out.size = 0;
            return false;
        }
        out.bytes[out.size++] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

int VerifyWithPublicKey(const unsigned char* key, std::size_t key_size,
                        const unsigned char* message, long message_size,
                        std::u16string_view hex) {
    SignatureBytes signature;
    if (!DecodeHexSignature(hex, signature)) return -1;
    if (message == nullptr || message_size <= 0 || signature.size == 0) return -1;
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
        signature.bytes, static_cast<unsigned long>(signature.size), message,
        static_cast<unsigned long>(message_size), LTC_PKCS_1_PSS, hash, 0, &status, &rsa);
    rsa_free(&rsa);
    if (err == CRYPT_MEM) throw std::bad_alloc();
    return err == CRYPT_OK && status == 1 ? 1 : -1;
}

}  // namespace kx
