/*
 * Ties the checks of signature.cpp to the key compiled into the library, which is imported anew
 * for each signature that decodes.
 */
#include "signature/builtin_key.h"
#include "signature/signature.h"

namespace kx {

bool ImportBuiltInKey(ImportedKey& out) {
    return ImportPublicKey(kBuiltInPublicKey, kBuiltInPublicKeySize, out);
}

int VerifyHexSignature(const unsigned char* message, long message_size,
                       std::u16string_view hex) {
    return VerifyWithPublicKey(kBuiltInPublicKey, kBuiltInPublicKeySize, message,
                               message_size, hex);
}

int VerifyHexSignature(const unsigned char* message, long message_size,
                       const char16_t* hex) {
    // Comes before the view is built, which would read through the null pointer.
    if (hex == nullptr) return -1;
    return VerifyHexSignature(message, message_size, std::u16string_view(hex));
}

}  // namespace kx
