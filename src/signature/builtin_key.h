// The public key compiled into the library: a 140-byte DER PKCS#1
// RSAPublicKey with a 1024-bit modulus, chosen when the library is built.
#ifndef KXPROFILE_SIGNATURE_BUILTIN_KEY_H
#define KXPROFILE_SIGNATURE_BUILTIN_KEY_H

#include <cstddef>

namespace kx {

constexpr std::size_t kBuiltInPublicKeySize = 140;
extern const unsigned char kBuiltInPublicKey[kBuiltInPublicKeySize];

}  // namespace kx

#endif
