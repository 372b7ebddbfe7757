// Writing key files: never replacing a key, private keys readable by their
// owner only. POSIX file calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "encrypted_key.h"
#include "keys.h"

namespace kxsign {
namespace {

std::string Reason() { return std::strerror(errno); }

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteNewFile(const std::string& path, const unsigned char* bytes, std::size_t size,
                  unsigned mode, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    if (fd < 0) {
        error = path + (errno == EEXIST ? ": already exists; not replacing it"
                                        : ": cannot create: " + Reason());
        return false;
    }
    // The mode asked for holds even under a permissive umask.
    const bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes, size) &&
                    fsync(fd) == 0;
    const std::string why = Reason();
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        error = path + ": cannot write: " + why;
        return false;
    }
    return true;
}

bool KeyFilesAreNew(const std::string& private_path, const std::string& public_path,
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
    return true;
}

bool GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     const Secret* passphrase, std::string& error) {
    if (!KeyFilesAreNew(private_path, public_path, error)) return false;
    const int prng = find_prng("sprng");
    rsa_key key;
    if (rsa_make_key(nullptr, prng, kModulusBits / 8, kPublicExponent, &key) != CRYPT_OK) {
        error = "cannot make a key pair (no system random source?)";
        return false;
    }
    Secret secret(4096);
    unsigned long secret_size = static_cast<unsigned long>(secret.capacity());
    std::vector<unsigned char> pub(1024);
    unsigned long pub_size = static_cast<unsigned long>(pub.size());
    const bool exported =
        rsa_export(secret.data(), &secret_size, PK_PRIVATE, &key) == CRYPT_OK &&
        rsa_export(pub.data(), &pub_size, PK_PUBLIC, &key) == CRYPT_OK;
    rsa_free(&key);
    zeromem(&key, sizeof key);
    if (!exported || pub_size != kPublicKeySize) {
        error = "cannot encode the new key pair";
        return false;
    }
    secret.set_size(secret_size);
    pub.resize(pub_size);
    std::string pem;
    if (passphrase != nullptr && !EncryptPrivateKey(secret, *passphrase, pem, error)) return false;
    const bool written =
        passphrase != nullptr
            ? WriteNewFile(private_path, reinterpret_cast<const unsigned char*>(pem.data()),
                           pem.size(), 0600, error)
            : WriteNewFile(private_path, secret.data(), secret.size(), 0600, error);
    if (!written) return false;
    if (!WriteNewFile(public_path, pub.data(), pub.size(), 0644, error)) {
        unlink(private_path.c_str());
        return false;
    }
    return true;
}

}  // namespace kxsign
