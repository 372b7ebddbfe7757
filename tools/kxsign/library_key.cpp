#include "library_key.h"

#include <algorithm>
#include <cstring>

#include "elf_embed.h"
#include "keys.h"
#include "pe_embed.h"
#include "platform/elf_resource.h"

namespace kxsign {

extern const unsigned char kDemoPublicKeyBytes[kPublicKeySize];

LibraryKind KindOfLibrary(const std::vector<unsigned char>& bytes) {
    if (LooksLikePe(bytes)) return LibraryKind::kPe;
    if (bytes.size() >= 16 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0) {
        return LibraryKind::kElf;
    }
    return LibraryKind::kNotLibrary;
}

std::vector<std::size_t> FindKeyForms(const std::vector<unsigned char>& bytes) {
    static const unsigned char kHead[] = {0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
    std::vector<std::size_t> found;
    if (bytes.size() < kPublicKeySize) return found;
    const unsigned char* begin = bytes.data();
    const unsigned char* last = begin + (bytes.size() - kPublicKeySize);
    for (const unsigned char* p = begin;; ++p) {
        p = std::search(p, last + sizeof kHead, kHead, kHead + sizeof kHead);
        if (p > last) break;
        const unsigned char* exponent = p + 135;
        if (p[7] >= 0x80 && exponent[0] == 0x02 && exponent[1] == 0x03 && exponent[2] != 0 &&
            exponent[2] < 0x80) {
            found.push_back(static_cast<std::size_t>(p - begin));
        }
    }
    return found;
}

bool FindBuiltInKey(const std::vector<unsigned char>& bytes, const std::string& name,
                    std::size_t& offset, std::string& error) {
    const std::vector<std::size_t> found = FindKeyForms(bytes);
    if (found.size() == 1) {
        offset = found[0];
        return true;
    }
    error = found.empty()
                ? name + ": no built-in key found (no 140-byte DER RSA public key with a "
                         "1024-bit modulus): not a kxprofile library"
                : name + ": " + std::to_string(found.size()) +
                      " runs of bytes have the form of a built-in key, so which one the "
                      "library uses cannot be told";
    return false;
}

std::string KeyFingerprint(const unsigned char* der, std::size_t size) {
    hash_state state;
    unsigned char digest[32];
    sha256_init(&state);
    sha256_process(&state, der, static_cast<unsigned long>(size));
    sha256_done(&state, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text = "SHA256:";
    for (int i = 0; i < 8; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

std::string KeyFingerprint(const std::vector<unsigned char>& der) {
    return KeyFingerprint(der.data(), der.size());
}

bool IsDemoKey(const unsigned char* der, std::size_t size) {
    return size == kPublicKeySize && std::memcmp(der, kDemoPublicKeyBytes, size) == 0;
}

bool IsDemoKey(const std::vector<unsigned char>& der) { return IsDemoKey(der.data(), der.size()); }

const std::vector<unsigned char>& DemoKey() {
    static const std::vector<unsigned char> key(kDemoPublicKeyBytes,
                                                kDemoPublicKeyBytes + kPublicKeySize);
    return key;
}

bool ReadLibraryTable(const std::string& path, const std::vector<unsigned char>& bytes,
                      LibraryKind kind, std::vector<unsigned char>& table, bool& found,
                      std::string& error) {
    table.clear();
    found = false;
    if (kind == LibraryKind::kElf) {
        // The library reads its table from its own file, and any failure to
        // find the section sends it to the fallback file.
        found = ReadElfSectionFile(
            path, kx::platform::ElfResourceSectionName(u"KXDATA", 2012), table);
        if (!found) table.clear();
        return true;
    }
    bool missing = false;
    std::string why;
    if (ReadPeResource(bytes, u"KXDATA", 2012, table, why, PeLanguages::kAsFindResource,
                       &missing)) {
        found = true;
        return true;
    }
    if (missing) return true;
    error = path + ": " + why;
    return false;
}

}  // namespace kxsign
