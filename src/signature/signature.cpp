#include "signature/signature.h"

#include <new>

#define LTM_DESC
#include <tomcrypt.h>

namespace kx {
namespace {

// Each byte's value as a hex digit, or 0xFF.
struct HexDigits {
    unsigned char value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = c >= '0' && c <= '9'   ? static_cast<unsigned char>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<unsigned char>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<unsigned char>(c - 'A' + 10)
                                              : 0xFF;
        }
    }
};
constexpr HexDigits kHexDigits;

}  // namespace

std::vector<unsigned char> SignedBytes(std::u16string_view value) {
    value = value.substr(0, value.find(u'\0'));
    std::vector<unsigned char> bytes;
    bytes.reserve(value.size() * 2);
    for (char16_t unit : value) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

bool RegisterCrypto() {
    if (register_prng(&sprng_desc) == -1) return false;
    ltc_mp = ltm_desc;
    return register_hash(&sha1_desc) != -1;
}

bool DecodeHexSignature(std::u16string_view text, SignatureBytes& out) {
    out.size = 0;
    if (text.size() % 2 != 0 || text.size() / 2 > kMaxSignatureBytes) return false;
    // No unit above 0xFF is a digit. Tested for all units at once first (a
    // loop the compiler makes a few vector steps), the table below can be
    // indexed by the units themselves.
    char16_t wide = 0;
    for (char16_t unit : text) wide |= unit;
    if (wide > 0xFF) return false;
    // Every pair is decoded and the invalid ones are noted together, so
    // that the loop has no branch a digit.
    unsigned invalid = 0;
    const std::size_t size = text.size() / 2;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned high = kHexDigits.value[text[2 * i]];
        const unsigned low = kHexDigits.value[text[2 * i + 1]];
        invalid |= high | low;
        out.bytes[i] = static_cast<unsigned char>(high << 4 | (low & 0x0F));
    }
    if ((invalid & 0xF0) != 0) return false;
    out.size = size;
    return true;
}

namespace {

void Release(ImportedKey& key) {
    if (key.rsa == nullptr) return;
    rsa_free(static_cast<rsa_key*>(key.rsa));
    delete static_cast<rsa_key*>(key.rsa);
    key.rsa = nullptr;
}

// The verdict on decoded signature bytes.
int VerifyDecoded(const ImportedKey& key, const unsigned char* message, long message_size,
                  const SignatureBytes& signature) {
    if (message == nullptr || message_size <= 0 || signature.size == 0) return -1;
    if (key.rsa == nullptr) return -1;
    int status = 0;
    // The verdict is in `status`: CRYPT_OK alone only means the call ran.
    const int err = rsa_verify_hash_ex(
        signature.bytes, static_cast<unsigned long>(signature.size), message,
        static_cast<unsigned long>(message_size), LTC_PKCS_1_PSS, key.hash, 0, &status,
        static_cast<rsa_key*>(key.rsa));
    if (err == CRYPT_MEM) throw std::bad_alloc();
    return err == CRYPT_OK && status == 1 ? 1 : -1;
}

}  // namespace

ImportedKey::~ImportedKey() { Release(*this); }

bool ImportPublicKey(const unsigned char* key, std::size_t key_size, ImportedKey& out) {
    Release(out);
    // Without a math provider rsa_import's argument check would fail.
    if (key == nullptr || key_size == 0 || ltc_mp.name == nullptr) return false;
    auto* rsa = new rsa_key;
    const int imported = rsa_import(key, static_cast<unsigned long>(key_size), rsa);
    if (imported != CRYPT_OK) {
        delete rsa;
        // Running out of memory says nothing about the key, nor about any
        // signature: it is not reported as "does not verify".
        if (imported == CRYPT_MEM) throw std::bad_alloc();
        return false;
    }
    out.rsa = rsa;
    out.hash = find_hash("sha1");
    return true;
}

int VerifyWithImportedKey(const ImportedKey& key, const unsigned char* message,
                          long message_size, std::u16string_view hex) {
    SignatureBytes signature;
    if (!DecodeHexSignature(hex, signature)) return -1;
    return VerifyDecoded(key, message, message_size, signature);
}

int VerifyWithPublicKey(const unsigned char* key, std::size_t key_size,
                        const unsigned char* message, long message_size,
                        std::u16string_view hex) {
    SignatureBytes signature;
    if (!DecodeHexSignature(hex, signature)) return -1;
    // Nothing is imported for a text or a message that cannot verify.
    if (message == nullptr || message_size <= 0 || signature.size == 0) return -1;
    ImportedKey imported;
    if (!ImportPublicKey(key, key_size, imported)) return -1;
    return VerifyDecoded(imported, message, message_size, signature);
}

}  // namespace kx
