// What a private key leaves in freed memory and on the stack. This program
// replaces the C++ allocation functions so that every block kxsign's own
// code frees is searched for pieces of the test key (its DER bytes past the
// public modulus, its PEM text) and of the passphrase; and it replaces free
// so that every block the C library frees (stdio's buffers among them,
// which it never wipes) is searched too. The crypto libraries' own blocks
// are not searched: docs/security.md says what they may leave behind.
// After a decryption the stack below the caller is searched for the AES key
// the passphrase gave.
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encrypted_key.h"
#include "keys.h"
#include "signer.h"
#include "test_support.h"

namespace {

struct Pattern {
    unsigned char bytes[24];
    bool set = false;
};
Pattern g_patterns[3];  // DER, PEM text, passphrase
bool g_watching = false;
int g_found[3] = {0, 0, 0};       // in blocks kxsign's C++ code freed
int g_found_libc[3] = {0, 0, 0};  // in blocks the C library freed
int g_found_other[3] = {0, 0, 0};  // in blocks other C code (the crypto libraries) freed

void Scan(void* block, int (&found)[3]) {
    if (!g_watching || block == nullptr) return;
    const std::size_t size = malloc_usable_size(block);
    for (int i = 0; i < 3; ++i) {
        if (g_patterns[i].set &&
            memmem(block, size, g_patterns[i].bytes, sizeof g_patterns[i].bytes) != nullptr) {
            ++found[i];
        }
    }
}
void Scan(void* block) { Scan(block, g_found); }

// Where the C library's code lies, found before any watch.
std::uintptr_t g_libc_begin = 0, g_libc_end = 0;

int FindLibc(dl_phdr_info* info, std::size_t, void*) {
    if (std::strstr(info->dlpi_name, "/libc.so") == nullptr) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        g_libc_begin = info->dlpi_addr + segment.p_vaddr;
        g_libc_end = g_libc_begin + segment.p_memsz;
    }
    return 1;
}

// The Address and Thread Sanitizers bring their own free, which this one
// would pass over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_OWN_FREE 0
constexpr bool kWatchesLibcFrees = false;
#else
#define KX_OWN_FREE 1
constexpr bool kWatchesLibcFrees = true;
#endif

// The stack below the caller's frame, where the calls it made have just
// returned: how many copies of `bytes` it holds. Reads memory no live object
// owns, so the sanitizer is kept out.
__attribute__((noinline, no_sanitize_address)) int DeadStackHolds(const unsigned char* bytes,
                                                                  std::size_t size) {
    volatile unsigned char here = 0;
    const unsigned char* top = const_cast<const unsigned char*>(&here);
    const unsigned char* bottom = top - 48 * 1024;
    int copies = 0;
    for (const unsigned char* p = bottom; p + size <= top; ++p) {
        std::size_t same = 0;
        while (same < size && p[same] == bytes[same]) ++same;
        copies += same == size;
    }
    return copies;
}

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { Scan(p); std::free(p); }
void operator delete[](void* p) noexcept { Scan(p); std::free(p); }
void operator delete(void* p, std::size_t) noexcept { Scan(p); std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { Scan(p); std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Scan(p); std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Scan(p); std::free(p); }

#if KX_OWN_FREE
extern "C" void __libc_free(void* p);
// Every free is searched, the C library's own apart.
extern "C" void free(void* p) {
    const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    Scan(p, caller >= g_libc_begin && caller < g_libc_end ? g_found_libc : g_found_other);
    __libc_free(p);
}
#endif

namespace {

const char kPassphrase[] = "a passphrase of 24 bytes";  // exactly one pattern long

void SetPattern(int i, const void* bytes) {
    std::memcpy(g_patterns[i].bytes, bytes, sizeof g_patterns[i].bytes);
    g_patterns[i].set = true;
}

class KeyWipe : public ::testing::Test {
protected:
    void SetUp() override {
        if (kWatchesLibcFrees && g_libc_end == 0) dl_iterate_phdr(FindLibc, nullptr);
        ASSERT_TRUE(!kWatchesLibcFrees || g_libc_end != 0) << "no C library among the objects";
        kxsign::PrepareCrypto();
        const auto der = kxtest::ReadBytes(kxtest::DataPath("vectors/test-private.der"));
        ASSERT_EQ(der.size(), 608u);
        SetPattern(0, der.data() + 300);  // inside the private exponent and primes
        const std::string pem = kxtest::ReadText(kxtest::DataPath("vectors/test-private.pem"));
        const std::size_t line = pem.find('\n', pem.find("\n", 300)) + 1;
        SetPattern(1, pem.data() + line);
        SetPattern(2, kPassphrase);
    }

    // Loads `path`, watching every block freed meanwhile.
    void Load(const std::string& path, const kxsign::PassphraseSource& passphrase) {
        rsa_key key{};
        std::string error;
        for (int i = 0; i < 3; ++i) g_found[i] = g_found_libc[i] = 0;
        g_watching = true;
        const bool loaded = kxsign::LoadPrivateKey(path, passphrase, key, error);
        if (loaded) rsa_free(&key);
        g_watching = false;
        EXPECT_TRUE(loaded) << error;
        EXPECT_EQ(g_found[0], 0) << "freed blocks with key bytes";
        EXPECT_EQ(g_found[1], 0) << "freed blocks with the key's PEM text";
        EXPECT_EQ(g_found[2], 0) << "freed blocks with the passphrase";
        EXPECT_EQ(g_found_libc[0], 0) << "blocks the C library freed with key bytes";
        EXPECT_EQ(g_found_libc[1], 0) << "blocks the C library freed with the key's PEM text";
        EXPECT_EQ(g_found_libc[2], 0) << "blocks the C library freed with the passphrase";
    }
};

// 24 bytes left deep in a frame that has returned (below where the search's
// own frame then lies).
__attribute__((noinline)) void LeaveOnTheStack(const unsigned char* bytes) {
    [[maybe_unused]] volatile unsigned char frame[1024];
    for (std::size_t i = 0; i < 24; ++i) frame[i] = bytes[i];
}

TEST_F(KeyWipe, TheWatchSeesAFreedCopy) {
    // Without this, a search that never matched would pass every case.
    const auto der = kxtest::ReadBytes(kxtest::DataPath("vectors/test-private.der"));
    g_found[0] = 0;
    g_watching = true;
    { std::vector<unsigned char> copy(der.begin(), der.end()); }
    { std::string passphrase(kPassphrase); passphrase += " and more, on the heap"; }
    g_watching = false;
    EXPECT_EQ(g_found[0], 1);
    EXPECT_GE(g_found[2], 1);  // the string's first buffer, and its grown one

    // A stdio read with the stream's own buffer: the C library frees it
    // with the key's bytes in it.
    if (kWatchesLibcFrees) {
        g_found_libc[0] = 0;
        g_watching = true;
        std::FILE* f = std::fopen(kxtest::DataPath("vectors/test-private.der").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        unsigned char byte = 0;
        while (std::fread(&byte, 1, 1, f) == 1) {
        }
        std::fclose(f);
        g_watching = false;
        EXPECT_EQ(g_found_libc[0], 1);
    }

    LeaveOnTheStack(der.data() + 300);
    EXPECT_GE(DeadStackHolds(der.data() + 300, 24), 1);
}

TEST_F(KeyWipe, LoadingAKeyLeavesNoCopyInFreedMemory) {
    Load(kxtest::DataPath("vectors/test-private.der"), {});
    Load(kxtest::DataPath("vectors/test-private.pem"), {});
}

// The DER of a PEM key EncryptPrivateKey wrote, and the AES key PBKDF2
// makes of `passphrase` for it: its salt is the first OCTET STRING of 16
// bytes after the PBKDF2 identifier.
std::vector<unsigned char> DerivedKey(const std::string& pem, const char* passphrase,
                                      std::vector<unsigned char>& der) {
    const std::string begin = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n";
    std::string base64;
    for (char c : pem.substr(begin.size(), pem.find("-----END") - begin.size())) {
        if (c != '\n') base64 += c;
    }
    der.assign(base64.size(), 0);
    unsigned long der_size = static_cast<unsigned long>(der.size());
    EXPECT_EQ(base64_decode(reinterpret_cast<const unsigned char*>(base64.data()),
                            static_cast<unsigned long>(base64.size()), der.data(), &der_size),
              CRYPT_OK);
    der.resize(der_size);
    const unsigned char pbkdf2[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
    const unsigned char salt_head[] = {0x04, 0x10};
    auto at = std::search(der.begin(), der.end(), std::begin(pbkdf2), std::end(pbkdf2));
    at = std::search(at, der.end(), std::begin(salt_head), std::end(salt_head));
    EXPECT_LT(at + 2 + 16, der.end());
    std::vector<unsigned char> key(32);
    unsigned long size = static_cast<unsigned long>(key.size());
    EXPECT_EQ(pkcs_5_alg2(reinterpret_cast<const unsigned char*>(passphrase), std::strlen(passphrase),
                          &*(at + 2), 16, static_cast<int>(kxsign::kKeyIterations),
                          register_hash(&sha256_desc), key.data(), &size),
              CRYPT_OK);
    return key;
}

// Decrypts below a frame larger than the search's, so that the search's own
// frame lands on this one and not on what the decryption left.
__attribute__((noinline)) bool DecryptBelow(const std::vector<unsigned char>& der,
                                            const kxsign::Secret& passphrase,
                                            kxsign::Secret& plain, std::string& error) {
    [[maybe_unused]] volatile unsigned char above[1024];
    above[0] = 0;
    return kxsign::DecryptPrivateKey(der.data(), der.size(), passphrase, plain, error);
}

TEST_F(KeyWipe, DecryptingAKeyLeavesNeitherKeyNorPassphrase) {
    kxtest::TempDir dir;
    {
        const auto der = kxtest::ReadBytes(kxtest::DataPath("vectors/test-private.der"));
        kxsign::Secret pkcs1(der.size()), passphrase(sizeof kPassphrase - 1);
        std::memcpy(pkcs1.data(), der.data(), der.size());
        pkcs1.set_size(der.size());
        std::memcpy(passphrase.data(), kPassphrase, sizeof kPassphrase - 1);
        passphrase.set_size(sizeof kPassphrase - 1);
        std::string pem, error;
        ASSERT_TRUE(kxsign::EncryptPrivateKey(pkcs1, passphrase, pem, error)) << error;
        kxtest::WriteText(dir / "k.pem", pem);
    }
    Load(dir / "k.pem", [](const std::string&, kxsign::Secret& out, std::string&) {
        kxsign::Secret given(64);
        std::memcpy(given.data(), kPassphrase, sizeof kPassphrase - 1);
        given.set_size(sizeof kPassphrase - 1);
        out.Swap(given);
        return true;
    });

    // The AES key and its schedule are gone from the stack once the
    // decryption has returned.
    std::vector<unsigned char> der;
    const std::vector<unsigned char> aes_key = DerivedKey(kxtest::ReadText(dir / "k.pem"), kPassphrase, der);
    kxsign::Secret passphrase(sizeof kPassphrase - 1), plain(der.size());
    std::memcpy(passphrase.data(), kPassphrase, sizeof kPassphrase - 1);
    passphrase.set_size(sizeof kPassphrase - 1);
    std::string error;
    // Nothing the decryption frees, in any code, holds the key PBKDF2 made
    // or the passphrase.
    SetPattern(0, aes_key.data());
    for (int i = 0; i < 3; ++i) g_found[i] = g_found_libc[i] = g_found_other[i] = 0;
    g_watching = true;
    ASSERT_TRUE(DecryptBelow(der, passphrase, plain, error)) << error;
    g_watching = false;
    EXPECT_EQ(DeadStackHolds(aes_key.data(), aes_key.size()), 0)
        << "copies of the derived AES key left on the stack";
    EXPECT_EQ(DeadStackHolds(reinterpret_cast<const unsigned char*>(kPassphrase), 24), 0)
        << "copies of the passphrase left on the stack";
    EXPECT_EQ(g_found[0] + g_found_libc[0] + g_found_other[0], 0)
        << "freed blocks with the derived AES key";
    EXPECT_EQ(g_found[2] + g_found_libc[2] + g_found_other[2], 0)
        << "freed blocks with the passphrase";
    // Its first round keys are the key itself, as 32-bit words.
    std::vector<unsigned char> words(aes_key.size());
    for (std::size_t i = 0; i < words.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t j = 0; j < 4; ++j) word = word << 8 | aes_key[i + j];
        std::memcpy(&words[i], &word, 4);
    }
    EXPECT_EQ(DeadStackHolds(words.data(), 16), 0) << "the AES key schedule left on the stack";
}

TEST_F(KeyWipe, ReadingAPassphraseFileLeavesNoCopyInFreedMemory) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "pass", std::string(kPassphrase) + "\n");
    kxsign::Secret out;
    std::string error;
    g_found[2] = g_found_libc[2] = 0;
    g_watching = true;
    const bool read = kxsign::ReadSecretFile(dir / "pass", 4096, out, error);
    g_watching = false;
    EXPECT_TRUE(read) << error;
    EXPECT_EQ(g_found[2], 0) << "freed blocks with the passphrase";
    EXPECT_EQ(g_found_libc[2], 0) << "blocks the C library freed with the passphrase";
}

}  // namespace
