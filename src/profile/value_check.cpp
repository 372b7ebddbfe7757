#include <new>

#define LTM_DESC
#include <tomcrypt.h>

#include "profile/builtin_key.h"
#include "profile/signature.h"

namespace kx {

int VerifyHexSignature(const unsigned char* message, long message_size,
                       std::u16string_view hex) {
    return VerifyWithPublicKey(kBuiltInPublicKey, kBuiltInPublicKeySize, message,
                               message_size, hex);
}

int VerifyHexSignature(const unsigned char* message, long message_size,
                       const char16_t* hex) {
    // Building the view reads up to the terminator, so null is answered here.
    if (hex == nullptr) return -1;
    return VerifyHexSignature(message, message_size, std::u16string_view(hex));
}

bool BuiltInKeyUsable() {
    if (ltc_mp.name == nullptr) return false;
    rsa_key rsa;
    const int imported = rsa_import(kBuiltInPublicKey, kBuiltInPublicKeySize, &rsa);
    if (imported == CRYPT_MEM) throw std::bad_alloc();
    if (imported != CRYPT_OK) return false;
    rsa_free(&rsa);
    return true;
}

}  // namespace kx
