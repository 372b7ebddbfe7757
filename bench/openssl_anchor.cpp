// The outside anchor: OpenSSL's RSA-1024 PSS verification, for how far the
// library's mandated math is from the fastest common one. Benchmarks only.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Signs one fixed digest before the loop and then verifies that same signature over and over. The
// key is parsed once, outside the timing, while each timed round covers making, setting up and
// freeing a context besides the RSA math.
void BM_OpenSslVerify(benchmark::State& state) {
    std::ifstream in(std::string(KX_BENCH_DATA_DIR) + "/vectors/test-private.der", std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    // d2i_PrivateKey moves the pointer it is given past the bytes it read, so it gets this copy.
    // An unopened file leaves der empty, which ends in the null key check.
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr) {
        state.SkipWithError("cannot read the test key");
        return;
    }
    unsigned char digest[20] = {1, 2, 3};
    // Signing and verifying must agree on these settings, and they can be set only after the
    // context's init call has chosen the operation.
    auto setup = [&](EVP_PKEY_CTX* ctx) {
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 0);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
    };
    // A 1024-bit modulus gives a 128-byte signature.
    unsigned char sig[128];
    size_t sig_size = sizeof sig;
    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(sctx);
    setup(sctx);
    EVP_PKEY_sign(sctx, sig, &sig_size, digest, sizeof digest);
    EVP_PKEY_CTX_free(sctx);
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_verify_init(ctx);
        setup(ctx);
        if (EVP_PKEY_verify(ctx, sig, sig_size, digest, sizeof digest) != 1) {
            state.SkipWithError("OpenSSL did not verify");
        }
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(key);
}
BENCHMARK(BM_OpenSslVerify);

}  // namespace
