// Writing key and output files: never replacing a key, private keys
// readable by their owner only. POSIX file calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keys.h"

namespace kxsign {
namespace {

std::string Reason() { return std::strerror(errno); }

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

// Wipes a buffer that held key material before it is released.
struct Wiped {
    std::vector<unsigned char> bytes;
    ~Wiped() {
        if (!bytes.empty()) zeromem(bytes.data(), bytes.size());
    }
};

}  // namespace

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
