#include "keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kxsign {
namespace {

std::string Reason() { return std::strerror(errno); }

// Wipes a buffer that held key material before it is released.
struct Wiped {
    std::vector<unsigned char> bytes;
    ~Wiped() {
        if (!bytes.empty()) zeromem(bytes.data(), bytes.size());
    }
};

bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The DER of a PEM "RSA PRIVATE KEY" (PKCS#1) or "PRIVATE KEY" (PKCS#8)
// block, or the file's bytes as they are.
bool PrivateKeyDer(const std::vector<unsigned char>& file, Wiped& der,
                   std::string& error) {
    const std::string text(file.begin(), file.end());
    std::size_t begin = std::string::npos;
    std::string label;
    for (const char* candidate : {"RSA PRIVATE KEY", "PRIVATE KEY"}) {
        begin = text.find(std::string("-----BEGIN ") + candidate + "-----");
        if (begin != std::string::npos) {
            label = candidate;
            break;
        }
    }
    if (begin == std::string::npos) {
        if (text.find("-----BEGIN") != std::string::npos) {
            error = "a PEM file without a \"PRIVATE KEY\" block";
            return false;
        }
        der.bytes = file;
        return true;
    }
    begin += label.size() + 16;
    const std::size_t end = text.find("-----END " + label + "-----", begin);
    if (end == std::string::npos) {
        error = "PEM block has no end line";
        return false;
    }
    std::string base64;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ') base64 += text[i];
    }
    der.bytes.assign(base64.size() + 1, 0);
    unsigned long size = static_cast<unsigned long>(der.bytes.size());
    const int err = base64.empty()
                        ? CRYPT_INVALID_PACKET
                        : base64_decode(reinterpret_cast<const unsigned char*>(base64.data()),
                                        static_cast<unsigned long>(base64.size()),
                                        der.bytes.data(), &size);
    if (!base64.empty()) zeromem(&base64[0], base64.size());
    if (err != CRYPT_OK) {
        error = "PEM block is not valid base64";
        return false;
    }
    der.bytes.resize(size);
    return true;
}

// PKCS#1 first, then an unencrypted PKCS#8 wrapping of it.
bool ImportPrivate(const std::vector<unsigned char>& der, rsa_key& key) {
    if (der.empty()) return false;
    const auto size = static_cast<unsigned long>(der.size());
    return rsa_import(der.data(), size, &key) == CRYPT_OK ||
           rsa_import_pkcs8(der.data(), size, nullptr, 0, &key) == CRYPT_OK;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& out,
                   std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + Reason();
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    return true;
}

bool LoadPrivateKey(const std::string& path, rsa_key& key, std::string& error) {
    Wiped file;
    if (!ReadFileBytes(path, file.bytes, error)) return false;
    Wiped der;
    if (!PrivateKeyDer(file.bytes, der, error)) {
        error = path + ": " + error;
        return false;
    }
    if (!ImportPrivate(der.bytes, key)) {
        error = path + ": not an RSA private key";
        return false;
    }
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
    if (der.size() != kPublicKeySize ||
        rsa_import(der.data(), static_cast<unsigned long>(der.size()), &key) != CRYPT_OK) {
        error = path + ": not a 140-byte DER PKCS#1 RSA public key";
        return false;
    }
    const bool fits = key.type == PK_PUBLIC && ltc_mp.count_bits(key.N) == kModulusBits;
    rsa_free(&key);
    if (!fits) {
        error = path + ": not a public key with a 1024-bit modulus";
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                  unsigned mode, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    if (fd < 0) {
        error = path + (errno == EEXIST ? ": already exists; not replacing it"
                                        : ": cannot create: " + Reason());
        return false;
    }
    // The mode asked for holds even under a permissive umask.
    const bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes);
    const std::string why = Reason();
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        error = path + ": cannot write: " + why;
        return false;
    }
    return true;
}

bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes,
                 unsigned mode, std::string& error) {
    const std::string temp = path + ".kxsign-tmp";
    unlink(temp.c_str());
    if (!WriteNewFile(temp, bytes, mode, error)) return false;
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot replace: " + Reason();
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     std::string& error) {
    if (private_path == public_path) {
        error = "the private and public key files must differ";
        return false;
    }
    struct stat st {};
    for (const std::string* path : {&private_path, &public_path}) {
        if (lstat(path->c_str(), &st) == 0) {
            error = *path + ": already exists; not replacing it";
            return false;
        }
    }
    const int prng = find_prng("sprng");
    rsa_key key;
    if (rsa_make_key(nullptr, prng, kModulusBits / 8, kPublicExponent, &key) != CRYPT_OK) {
        error = "cannot make a key pair (no system random source?)";
        return false;
    }
    Wiped secret;
    secret.bytes.assign(4096, 0);
    unsigned long secret_size = static_cast<unsigned long>(secret.bytes.size());
    std::vector<unsigned char> pub(1024);
    unsigned long pub_size = static_cast<unsigned long>(pub.size());
    const bool exported =
        rsa_export(secret.bytes.data(), &secret_size, PK_PRIVATE, &key) == CRYPT_OK &&
        rsa_export(pub.data(), &pub_size, PK_PUBLIC, &key) == CRYPT_OK;
    rsa_free(&key);
    if (!exported || pub_size != kPublicKeySize) {
        error = "cannot encode the new key pair";
        return false;
    }
    secret.bytes.resize(secret_size);
    pub.resize(pub_size);
    if (!WriteNewFile(private_path, secret.bytes, 0600, error)) return false;
    if (!WriteNewFile(public_path, pub, 0644, error)) {
        unlink(private_path.c_str());
        return false;
    }
    return true;
}

}  // namespace kxsign
