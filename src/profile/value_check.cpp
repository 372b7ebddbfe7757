#include "profile/builtin_key.h"
#include "profile/signature.h"

namespace kx {

int VerifyHexSignature(const unsigned char* message, long message_size,
                       const char* hex) {
    return VerifyWithPublicKey(kBuiltInPublicKey, kBuiltInPublicKeySize, message,
                               message_size, hex);
}

}  // namespace kx
