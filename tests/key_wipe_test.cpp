// What a private key leaves in freed memory. This program replaces the C++
// allocation functions so that every block kxsign's own code frees is
// searched for pieces of the test key (its DER bytes past the public
// modulus, its PEM text) and of the passphrase. The crypto libraries
// allocate with malloc, which is not searched: docs/security.md says what they may
// leave behind.
#include <malloc.h>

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
int g_found[3] = {0, 0, 0};

void Scan(void* block) {
    if (!g_watching || block == nullptr) return;
    const std::size_t size = malloc_usable_size(block);
    for (int i = 0; i < 3; ++i) {
        if (g_patterns[i].set &&
            memmem(block, size, g_patterns[i].bytes, sizeof g_patterns[i].bytes) != nullptr) {
            ++g_found[i];
        }
    }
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

namespace {

const char kPassphrase[] = "a passphrase of 24 bytes";  // exactly one pattern long

void SetPattern(int i, const void* bytes) {
    std::memcpy(g_patterns[i].bytes, bytes, sizeof g_patterns[i].bytes);
    g_patterns[i].set = true;
}

class KeyWipe : public ::testing::Test {
protected:
    void SetUp() override {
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
        g_found[0] = g_found[1] = g_found[2] = 0;
        g_watching = true;
        const bool loaded = kxsign::LoadPrivateKey(path, passphrase, key, error);
        if (loaded) rsa_free(&key);
        g_watching = false;
        EXPECT_TRUE(loaded) << error;
        EXPECT_EQ(g_found[0], 0) << "freed blocks with key bytes";
        EXPECT_EQ(g_found[1], 0) << "freed blocks with the key's PEM text";
        EXPECT_EQ(g_found[2], 0) << "freed blocks with the passphrase";
    }
};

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
}

TEST_F(KeyWipe, LoadingAKeyLeavesNoCopyInFreedMemory) {
    Load(kxtest::DataPath("vectors/test-private.der"), {});
    Load(kxtest::DataPath("vectors/test-private.pem"), {});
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
}

}  // namespace
