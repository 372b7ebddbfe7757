#include "encrypted_key.h"

#include <algorithm>
#include <cstring>

#define LTM_DESC
#include <tomcrypt.h>

namespace kxsign {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kOctets = 0x04, kOid = 0x06,
                        kNull = 0x05;

// Object identifiers, as their DER contents.
const Bytes kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kPbes2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
const Bytes kPbkdf2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
const Bytes kPkcs5 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05};   // PBES1 lives here too
const Bytes kPkcs12 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C};  // PKCS#12 PBE
const Bytes kHmacSha1 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07};
const Bytes kHmacSha256 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};
const Bytes kAesCbc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};  // + 2, 22 or 42

constexpr std::size_t kBlock = 16;

// A DER reader over bytes it does not own.
struct Der {
    const unsigned char* p = nullptr;
    std::size_t n = 0;

    bool Next(unsigned char tag) const { return n > 0 && p[0] == tag; }
    // The next element's header, which must have `tag`: the length its
    // contents claim, and the header's own size (within the bytes there).
    bool Head(unsigned char tag, std::size_t& length, std::size_t& head) const {
        if (n < 2 || p[0] != tag) return false;
        length = p[1];
        head = 2;
        if ((length & 0x80) != 0) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 4 || n < 2 + count) return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = length << 8 | p[2 + i];
            head += count;
        }
        return true;
    }
    // Takes the next element, which must have `tag` and fit in what is
    // left; its contents go to `out`.
    bool Take(unsigned char tag, Der& out) {
        std::size_t length = 0, head = 0;
        if (!Head(tag, length, head) || length > n - head) return false;
        out = {p + head, length};
        p += head + length;
        n -= head + length;
        return true;
    }
    // Steps past the header of the next element, which must have `tag`,
    // whatever length it claims: for telling what a file means to be.
    bool Enter(unsigned char tag) {
        std::size_t length = 0, head = 0;
        if (!Head(tag, length, head)) return false;
        p += head;
        n -= head;
        return true;
    }
    bool Is(const Bytes& oid) const { return n == oid.size() && std::memcmp(p, oid.data(), n) == 0; }
    bool StartsWith(const Bytes& prefix) const {
        return n >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
    }
    // A non-negative INTEGER's value, of at most `bytes` bytes.
    bool Small(unsigned long long& value, std::size_t bytes = 4) const {
        if (n == 0 || n > bytes || (p[0] & 0x80) != 0) return false;
        value = 0;
        for (std::size_t i = 0; i < n; ++i) value = value << 8 | p[i];
        return true;
    }
};

bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

std::size_t LengthSize(std::size_t length) {
    if (length < 0x80) return 1;
    std::size_t bytes = 0;
    for (std::size_t v = length; v > 0; v >>= 8) ++bytes;
    return 1 + bytes;
}

unsigned char* PutHeader(unsigned char* at, unsigned char tag, std::size_t length) {
    *at++ = tag;
    const std::size_t size = LengthSize(length);
    if (size == 1) {
        *at++ = static_cast<unsigned char>(length);
        return at;
    }
    *at++ = static_cast<unsigned char>(0x80 | (size - 1));
    for (std::size_t i = size - 1; i > 0; --i) *at++ = static_cast<unsigned char>(length >> (8 * (i - 1)));
    return at;
}

// Builds DER elements that hold nothing secret.
Bytes Tlv(unsigned char tag, const Bytes& content) {
    Bytes out(1 + LengthSize(content.size()));
    PutHeader(out.data(), tag, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// PBKDF2 with HMAC over `hash` (RFC 8018) into `out`, on hash states kept
// here and wiped. LibTomCrypt's pkcs_5_alg2, unless built to clean its
// stack, frees unwiped blocks holding the passphrase (two an iteration) and
// the derived key. The two HMAC pads are hashed once, not every iteration.
bool Pbkdf2(const Secret& passphrase, const Der& salt, unsigned long long iterations, int hash,
            unsigned char* out, std::size_t out_size) {
    if (hash_is_valid(hash) != CRYPT_OK) return false;
    const ltc_hash_descriptor& h = hash_descriptor[hash];
    const unsigned long block = h.blocksize, digest = h.hashsize;
    if (block > MAXBLOCKSIZE || digest > block || digest == 0) return false;
    unsigned char pad[MAXBLOCKSIZE] = {}, u[MAXBLOCKSIZE] = {}, t[MAXBLOCKSIZE] = {};
    hash_state inner, outer, state;
    bool ok = true;
    // The HMAC key: the passphrase, or its hash when longer than a block.
    if (passphrase.size() > block) {
        ok = h.init(&state) == CRYPT_OK &&
             h.process(&state, passphrase.data(), static_cast<unsigned long>(passphrase.size())) ==
                 CRYPT_OK &&
             h.done(&state, pad) == CRYPT_OK;
    } else if (!passphrase.empty()) {
        std::memcpy(pad, passphrase.data(), passphrase.size());
    }
    for (unsigned long i = 0; i < block; ++i) pad[i] ^= 0x36;
    ok = ok && h.init(&inner) == CRYPT_OK && h.process(&inner, pad, block) == CRYPT_OK;
    for (unsigned long i = 0; i < block; ++i) pad[i] ^= 0x36 ^ 0x5C;
    ok = ok && h.init(&outer) == CRYPT_OK && h.process(&outer, pad, block) == CRYPT_OK;
    // HMAC of `first` then `second` into `mac`, which may be `first`.
    auto hmac = [&](const unsigned char* first, unsigned long first_size,
                    const unsigned char* second, unsigned long second_size, unsigned char* mac) {
        state = inner;
        bool good = h.process(&state, first, first_size) == CRYPT_OK &&
                    (second_size == 0 || h.process(&state, second, second_size) == CRYPT_OK) &&
                    h.done(&state, mac) == CRYPT_OK;
        state = outer;
        return good && h.process(&state, mac, digest) == CRYPT_OK && h.done(&state, mac) == CRYPT_OK;
    };
    for (std::size_t done = 0, index = 1; ok && done < out_size; ++index) {
        const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24 & 0xFF),
                                          static_cast<unsigned char>(index >> 16 & 0xFF),
                                          static_cast<unsigned char>(index >> 8 & 0xFF),
                                          static_cast<unsigned char>(index & 0xFF)};
        ok = hmac(salt.p, static_cast<unsigned long>(salt.n), counter, sizeof counter, u);
        std::memcpy(t, u, digest);
        for (unsigned long long round = 1; ok && round < iterations; ++round) {
            ok = hmac(u, digest, nullptr, 0, u);
            for (unsigned long i = 0; i < digest; ++i) t[i] ^= u[i];
        }
        const std::size_t part = std::min<std::size_t>(digest, out_size - done);
        std::memcpy(out + done, t, part);
        done += part;
    }
    zeromem(pad, sizeof pad);
    zeromem(u, sizeof u);
    zeromem(t, sizeof t);
    zeromem(&inner, sizeof inner);
    zeromem(&outer, sizeof outer);
    zeromem(&state, sizeof state);
    return ok;
}

bool Random(unsigned char* out, std::size_t size) {
    return rng_get_bytes(out, static_cast<unsigned long>(size), nullptr) == size;
}

}  // namespace

bool FindPkcs1InPkcs8(const unsigned char* der, std::size_t size, const unsigned char*& pkcs1,
                      std::size_t& pkcs1_size) {
    Der all{der, size}, info, version, algorithm, oid, key;
    unsigned long long v = 0;
    if (!all.Take(kSequence, info) || all.n != 0 || !info.Take(kInteger, version) ||
        !version.Small(v) || v > 1 || !info.Take(kSequence, algorithm) ||
        !algorithm.Take(kOid, oid) || !oid.Is(kRsaEncryption) || !info.Take(kOctets, key)) {
        return false;
    }
    pkcs1 = key.p;
    pkcs1_size = key.n;
    return true;
}

bool LooksEncrypted(const unsigned char* der, std::size_t size) {
    // SEQUENCE { SEQUENCE { OID: an algorithm first, where a plain key has
    // its version. A key cut short still looks so, and is then refused as
    // malformed rather than as no key.
    Der all{der, size};
    return all.Enter(kSequence) && all.Enter(kSequence) && all.Next(kOid);
}

bool DecryptPrivateKey(const unsigned char* der, std::size_t size, const Secret& passphrase,
                       Secret& plain, std::string& error) {
    const std::string malformed = "a malformed encrypted key";
    Der all{der, size}, info, algorithm, scheme, data;
    if (!all.Take(kSequence, info) || !info.Take(kSequence, algorithm) ||
        !algorithm.Take(kOid, scheme) || !info.Take(kOctets, data)) {
        return Fail(error, malformed);
    }
    if (!scheme.Is(kPbes2)) {
        return Fail(error, scheme.StartsWith(kPkcs5) || scheme.StartsWith(kPkcs12)
                               ? "an encrypted key in an older scheme (PBES1 or PKCS#12), which "
                                 "kxsign does not read; re-encrypt it with openssl pkcs8 -topk8 "
                                 "-v2 aes-256-cbc"
                               : "an encrypted key in a scheme kxsign does not read");
    }
    Der params, kdf, cipher, kdf_oid, kdf_params, salt, count, cipher_oid, iv;
    if (!algorithm.Take(kSequence, params) || !params.Take(kSequence, kdf) ||
        !params.Take(kSequence, cipher) || !kdf.Take(kOid, kdf_oid)) {
        return Fail(error, malformed);
    }
    if (!kdf_oid.Is(kPbkdf2)) {
        return Fail(error, "an encrypted key whose passphrase is not derived with PBKDF2, "
                           "which kxsign does not read");
    }
    // The count is read to 64 bits, so that any count past the limit is named.
    unsigned long long iterations = 0, key_length = 0;
    if (!kdf.Take(kSequence, kdf_params) || !kdf_params.Take(kOctets, salt) || salt.n == 0 ||
        !kdf_params.Take(kInteger, count) || !count.Small(iterations, 8) || iterations == 0) {
        return Fail(error, malformed);
    }
    if (iterations > kMaxKeyIterations) {
        return Fail(error, "an encrypted key asking for " + std::to_string(iterations) +
                               " PBKDF2 iterations, more than the " +
                               std::to_string(kMaxKeyIterations) + " kxsign tries");
    }
    Der given_length;
    if (kdf_params.Next(kInteger) &&
        (!kdf_params.Take(kInteger, given_length) || !given_length.Small(key_length))) {
        return Fail(error, malformed);
    }
    int hash = find_hash("sha1");
    if (kdf_params.Next(kSequence)) {
        Der prf, prf_oid;
        if (!kdf_params.Take(kSequence, prf) || !prf.Take(kOid, prf_oid)) return Fail(error, malformed);
        if (prf_oid.Is(kHmacSha256)) {
            hash = register_hash(&sha256_desc);
        } else if (!prf_oid.Is(kHmacSha1)) {
            return Fail(error, "an encrypted key whose PBKDF2 uses a hash kxsign does not read "
                               "(SHA-1 and SHA-256 are read)");
        }
    }
    if (!cipher.Take(kOid, cipher_oid)) return Fail(error, malformed);
    unsigned long aes_key = 0;
    if (cipher_oid.n == kAesCbc.size() + 1 && cipher_oid.StartsWith(kAesCbc)) {
        const unsigned char last = cipher_oid.p[kAesCbc.size()];
        aes_key = last == 2 ? 16 : last == 22 ? 24 : last == 42 ? 32 : 0;
    }
    if (aes_key == 0) {
        return Fail(error, "an encrypted key whose cipher kxsign does not read (AES-CBC is read)");
    }
    if (!cipher.Take(kOctets, iv) || iv.n != kBlock || (key_length != 0 && key_length != aes_key) ||
        data.n == 0 || data.n % kBlock != 0 || hash < 0) {
        return Fail(error, malformed);
    }

    unsigned char key[32];
    symmetric_CBC cbc;
    plain.Wipe();
    if (plain.capacity() < data.n) return Fail(error, malformed);
    const bool decrypted =
        Pbkdf2(passphrase, salt, iterations, hash, key, aes_key) &&
        cbc_start(register_cipher(&aes_desc), iv.p, key, static_cast<int>(aes_key), 0, &cbc) ==
            CRYPT_OK &&
        cbc_decrypt(data.p, plain.data(), static_cast<unsigned long>(data.n), &cbc) == CRYPT_OK;
    cbc_done(&cbc);
    zeromem(&cbc, sizeof cbc);
    zeromem(key, sizeof key);
    if (!decrypted) return Fail(error, "cannot decrypt the key");
    // PKCS#7 padding, then a PrivateKeyInfo: anything else means the
    // passphrase was not the one the key was encrypted with.
    const unsigned pad = plain.data()[data.n - 1];
    bool padded = pad >= 1 && pad <= kBlock;
    for (unsigned i = 1; padded && i <= pad; ++i) padded = plain.data()[data.n - i] == pad;
    const unsigned char* pkcs1 = nullptr;
    std::size_t pkcs1_size = 0;
    if (!padded || !FindPkcs1InPkcs8(plain.data(), data.n - pad, pkcs1, pkcs1_size)) {
        plain.Wipe();
        return Fail(error, "wrong passphrase");
    }
    plain.set_size(data.n - pad);
    return true;
}

bool EncryptPrivateKey(const Secret& pkcs1, const Secret& passphrase, std::string& pem,
                       std::string& error) {
    // PrivateKeyInfo { version 0, rsaEncryption with NULL, the PKCS#1 key },
    // laid out in one buffer with room for the padding.
    const std::size_t key_field = 1 + LengthSize(pkcs1.size()) + pkcs1.size();
    const std::size_t body = 3 + 2 + 2 + kRsaEncryption.size() + 2 + key_field;
    const std::size_t total = 1 + LengthSize(body) + body;
    const std::size_t padded = (total / kBlock + 1) * kBlock;
    Secret info(padded);
    unsigned char* at = PutHeader(info.data(), kSequence, body);
    const unsigned char version[] = {kInteger, 1, 0, kSequence,
                                     static_cast<unsigned char>(2 + kRsaEncryption.size() + 2),
                                     kOid, static_cast<unsigned char>(kRsaEncryption.size())};
    std::memcpy(at, version, sizeof version);
    at += sizeof version;
    std::memcpy(at, kRsaEncryption.data(), kRsaEncryption.size());
    at += kRsaEncryption.size();
    *at++ = kNull;
    *at++ = 0;
    at = PutHeader(at, kOctets, pkcs1.size());
    std::memcpy(at, pkcs1.data(), pkcs1.size());
    std::memset(info.data() + total, static_cast<int>(padded - total), padded - total);
    info.set_size(padded);

    unsigned char salt[16], iv[kBlock], key[32];
    if (!Random(salt, sizeof salt) || !Random(iv, sizeof iv)) {
        return Fail(error, "cannot get random bytes for the key's encryption");
    }
    Bytes encrypted(padded);
    symmetric_CBC cbc;
    const bool ok =
        Pbkdf2(passphrase, Der{salt, sizeof salt}, kKeyIterations, register_hash(&sha256_desc),
               key, sizeof key) &&
        cbc_start(register_cipher(&aes_desc), iv, key, sizeof key, 0, &cbc) == CRYPT_OK &&
        cbc_encrypt(info.data(), encrypted.data(), static_cast<unsigned long>(padded), &cbc) ==
            CRYPT_OK;
    cbc_done(&cbc);
    zeromem(&cbc, sizeof cbc);
    zeromem(key, sizeof key);
    if (!ok) return Fail(error, "cannot encrypt the key");

    const Bytes iterations = {static_cast<unsigned char>(kKeyIterations >> 16),
                              static_cast<unsigned char>(kKeyIterations >> 8 & 0xFF),
                              static_cast<unsigned char>(kKeyIterations & 0xFF)};
    const Bytes der = Tlv(kSequence, Cat({
        Tlv(kSequence, Cat({
            Tlv(kOid, kPbes2),
            Tlv(kSequence, Cat({
                Tlv(kSequence, Cat({
                    Tlv(kOid, kPbkdf2),
                    Tlv(kSequence, Cat({Tlv(kOctets, Bytes(salt, salt + sizeof salt)),
                                        Tlv(kInteger, iterations),
                                        Tlv(kSequence, Cat({Tlv(kOid, kHmacSha256), Tlv(kNull, {})}))})),
                })),
                Tlv(kSequence, Cat({Tlv(kOid, Cat({kAesCbc, Bytes{42}})),
                                    Tlv(kOctets, Bytes(iv, iv + sizeof iv))})),
            })),
        })),
        Tlv(kOctets, encrypted),
    }));
    std::string base64(4 * (der.size() + 2) / 3 + 1, '\0');
    unsigned long base64_size = static_cast<unsigned long>(base64.size());
    if (base64_encode(der.data(), static_cast<unsigned long>(der.size()),
                      reinterpret_cast<unsigned char*>(&base64[0]), &base64_size) != CRYPT_OK) {
        return Fail(error, "cannot encode the key");
    }
    base64.resize(base64_size);
    pem = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
    pem += "-----END ENCRYPTED PRIVATE KEY-----\n";
    return true;
}

}  // namespace kxsign
