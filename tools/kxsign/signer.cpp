#include "signer.h"

#include <exception>
#include <vector>

#include "signature/signature.h"

namespace kxsign {

void PrepareCrypto() { kx::RegisterCrypto(); }

std::string SignValue(rsa_key& key, std::u16string_view value) {
    const std::vector<unsigned char> message = kx::SignedBytes(value);
    if (message.empty()) return {};
    return SignMessage(key, message);
}

std::string SignMessage(rsa_key& key, const std::vector<unsigned char>& message) {
    unsigned char signature[kModulusBits / 8];
    unsigned long size = sizeof signature;
    // With salt length 0 no random bytes are drawn, but the call still wants
    // a valid source to be named.
    prng_state unused{};
    // LibTomCrypt wants a message address even for no bytes.
    static const unsigned char kNoBytes = 0;
    const unsigned char* in = message.empty() ? &kNoBytes : message.data();
    if (rsa_sign_hash_ex(in, static_cast<unsigned long>(message.size()),
                         signature, &size, LTC_PKCS_1_PSS, &unused, find_prng("sprng"),
                         find_hash("sha1"), 0, &key) != CRYPT_OK ||
        size != sizeof signature) {
        return {};
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned long i = 0; i < size; ++i) {
        hex += kDigits[signature[i] >> 4];
        hex += kDigits[signature[i] & 0x0F];
    }
    return hex;
}

bool SignValues(rsa_key& key, const std::vector<std::u16string_view>& values,
                const SigningOptions& options, std::vector<std::string>& signatures,
                std::size_t& failed) {
    const std::size_t total = values.size();
    signatures.assign(total, std::string());
    // A value that cannot be signed ends the work: thrown, so that no
    // thread starts another value.
    struct NotSigned {
        std::size_t index;
    };
    try {
        // The key is only read.
        ParallelFor(total, options, [&](std::size_t i) {
            try {
                signatures[i] = SignValue(key, values[i]);
            } catch (const std::exception&) {
                signatures[i].clear();
            }
            if (signatures[i].empty()) throw NotSigned{i};
        });
    } catch (const NotSigned& e) {
        failed = e.index;
        return false;
    }
    return true;
}

}  // namespace kxsign
