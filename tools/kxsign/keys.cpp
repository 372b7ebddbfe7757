/*
 * Reads key files and turns them into keys the crypto library can use, refusing what does not fit
 * the fixed key size. A private key is read whole into a wiped buffer, unwrapped from PEM if
 * needed, decrypted if needed, stripped of its PKCS#8 shell and then imported. Between these steps
 * only a pointer and a size move on, pointing into whichever buffer holds the current form, so
 * those buffers have to live until the import is done. Public keys take a shorter path through an
 * ordinary vector, as they are not secret. Failures come back as false with a message that starts
 * with the path.
 */
#include "keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "encrypted_key.h"
#include "files.h"

namespace kxsign {
namespace {

// 65536 bytes; ReadSecretFile refuses a larger file before it allocates anything for it.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

std::string Reason() { return std::strerror(errno); }

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The DER inside a PEM private key block, decoded into `decoded`, or the
// file itself when it is not PEM. Whitespace is squeezed out of the base64
// in place, so that no other buffer holds it.
bool KeyDer(const std::string& path, Secret& file, Secret& decoded, const unsigned char*& der,
            std::size_t& der_size, std::string& error) {
    // A view of the file's own bytes, not a copy; the squeezing below changes what it shows.
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    std::string_view label;
    std::size_t begin = std::string_view::npos;
    // The label is matched together with "-----BEGIN ", so "PRIVATE KEY" does not match inside an
    // "ENCRYPTED PRIVATE KEY" line. When a file holds several blocks, the order of this list
    // decides, not their order in the file.
    for (const char* candidate : {"ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "PRIVATE KEY"}) {
        const std::string line = std::string("-----BEGIN ") + candidate + "-----";
        begin = text.find(line);
        if (begin != std::string_view::npos) {
            label = candidate;
            begin += line.size();
            break;
        }
    }
    if (begin == std::string_view::npos) {
        if (text.find("-----BEGIN") != std::string_view::npos) {
            error = path + ": a PEM file without a \"PRIVATE KEY\" block";
            return false;
        }
        der = file.data();
        der_size = file.size();
        return true;
    }
    // The end line has to carry the same label as the begin line and is looked for only after it.
    const std::size_t end = text.find("-----END " + std::string(label) + "-----", begin);
    if (end == std::string_view::npos) {
        error = path + ": PEM block has no end line";
        return false;
    }
    const std::string_view block = text.substr(begin, end - begin);
    if (block.find("Proc-Type:") != std::string_view::npos) {
        error = path + (block.find("ENCRYPTED") != std::string_view::npos
                            ? ": the key is encrypted in the legacy PEM form (Proc-Type: "
                              "4,ENCRYPTED), which kxsign does not read; convert it with "
                              "openssl pkcs8 -topk8 -v2 aes-256-cbc"
                            : ": a PEM block with headers, which kxsign does not read");
        return false;
    }
    // kept never runs ahead of i, so no byte is overwritten before it is read. "QU\nJD" becomes
    // "QUJD": five bytes read, four kept.
    std::size_t kept = begin;
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsSpace(file.data()[i])) file.data()[kept++] = file.data()[i];
    }
    const std::size_t base64 = kept - begin;
    // Room for the decoded bytes, rounded up: 10 characters give 10 / 4 * 3 + 3 = 9 bytes, where
    // at most 7 are needed.
    Secret out(base64 / 4 * 3 + 3);
    unsigned long size = static_cast<unsigned long>(out.capacity());
    if (base64 == 0 || base64_decode(file.data() + begin, static_cast<unsigned long>(base64),
                                     out.data(), &size) != CRYPT_OK) {
        error = path + ": PEM block is not valid base64";
        return false;
    }
    out.set_size(size);
    // The bytes move to the caller's buffer, since der has to stay valid after this function
    // returns.
    decoded.Swap(out);
    der = decoded.data();
    der_size = decoded.size();
    return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& out,
                   std::string& error) {
    std::FILE* f = OpenFile(path, "rb");
    if (f == nullptr) {
        error = path + ": cannot open: " + Reason();
        return false;
    }
    out.clear();
    unsigned char chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": cannot read";
        return false;
    }
    return true;
}

bool ReadSecretFile(const std::string& path, std::size_t max, Secret& out, std::string& error) {
    std::FILE* f = OpenFile(path, "rb");
    if (f == nullptr) {
        error = path + ": cannot open: " + Reason();
        return false;
    }
    // No stdio buffer: the bytes go straight into `out`.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // Stays -1 when the seek fails, so one test below covers a failed seek and a failed ftell.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        error = path + ": cannot read";
        return false;
    }
    // size is known not to be negative here, so the cast keeps its value.
    if (static_cast<unsigned long>(size) > max) {
        std::fclose(f);
        error = path + ": too large (" + std::to_string(size) + " bytes) for a key or passphrase file";
        return false;
    }
    Secret bytes(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.capacity(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": cannot read";
        return false;
    }
    // A file that shrank since it was measured gives fewer bytes than the buffer has room for; one
    // that grew is cut at the measured size.
    bytes.set_size(got);
    out.Swap(bytes);
    return true;
}

bool LoadPrivateKey(const std::string& path, rsa_key& key, std::string& error) {
    // An empty PassphraseSource tests false, which makes an encrypted key an error in the overload
    // below.
    return LoadPrivateKey(path, {}, key, error);
}

bool LoadPrivateKey(const std::string& path, const PassphraseSource& passphrase, rsa_key& key,
                    std::string& error) {
    Secret file;
    if (!ReadSecretFile(path, kMaxKeyFile, file, error)) return false;
    // der will point into file, decoded or plain, so all of them are declared at this level and
    // outlive the import.
    Secret decoded, plain;
    const unsigned char* der = nullptr;
    std::size_t der_size = 0;
    if (!KeyDer(path, file, decoded, der, der_size, error)) return false;
    if (LooksEncrypted(der, der_size)) {
        if (!passphrase) {
            error = path + ": the key is encrypted, and no passphrase can be asked for here";
            return false;
        }
        Secret given;
        if (!passphrase(path, given, error)) return false;
        // The decrypted key is part of what the container holds in encrypted form, so the
        // container's size is room enough.
        Secret out(der_size);
        if (!DecryptPrivateKey(der, der_size, given, out, error)) {
            error = path + ": " + error;
            return false;
        }
        plain.Swap(out);
        der = plain.data();
        der_size = plain.size();
    }
    // Starts out as the whole DER, so a key that is plain PKCS#1 already is imported as it stands.
    const unsigned char* pkcs1 = der;
    std::size_t pkcs1_size = der_size;
    FindPkcs1InPkcs8(der, der_size, pkcs1, pkcs1_size);
    if (pkcs1_size == 0 ||
        rsa_import(pkcs1, static_cast<unsigned long>(pkcs1_size), &key) != CRYPT_OK) {
        error = path + ": not an RSA private key";
        return false;
    }
    // rsa_import accepts public keys too. From here on key owns memory, so each refusal frees it
    // first.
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
    // The size is tested first, so other files never reach the import; if the import fails there
    // is no key to free.
    if (der.size() != kPublicKeySize ||
        rsa_import(der.data(), static_cast<unsigned long>(der.size()), &key) != CRYPT_OK) {
        error = path + ": not a 140-byte DER PKCS#1 RSA public key";
        return false;
    }
    // Worked out before rsa_free, which releases the modulus.
    const bool fits = key.type == PK_PUBLIC && ltc_mp.count_bits(key.N) == kModulusBits;
    rsa_free(&key);
    if (!fits) {
        error = path + ": not a public key with a 1024-bit modulus";
        return false;
    }
    return true;
}

}  // namespace kxsign
