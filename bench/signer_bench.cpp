// kxsign table on 20,000 lines, run as users run it (a process, every core),
// against OpenSSL's RSA-1024 PSS signing of as many values on one core,
// timed in the same run. Also checks that the output is byte for byte what
// a one-thread run writes. Counters: ratio (kxsign / OpenSSL, target <= 0.5
// on a many-core machine), identical (1 when the outputs match).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Both sides sign this many values in each iteration, so the ratio of their times needs no
// scaling.
constexpr int kLines = 20000;

// A file that cannot be opened comes back empty, just like an empty file, so callers must detect
// failure some other way.
std::vector<unsigned char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// True only when the command ran and exited with 0; its error output is dropped.
bool RunKxsign(const std::string& args) {
    const std::string command = std::string(KX_BENCH_KXSIGN) + " " + args + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// OpenSSL signs `count` 20-byte digests with the test key, on this thread.
bool OpenSslSign(EVP_PKEY* key, int count) {
    // PSS signing needs only the length of a SHA-1 digest, so text padded with zeros will do. The
    // longest, "value 19999", takes 11 of the 20 bytes, and each i gives a different digest.
    unsigned char digest[20] = {};
    unsigned char signature[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(reinterpret_cast<char*>(digest), sizeof digest, "value %d", i);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        // EVP_PKEY_sign reads this as the room in the buffer and overwrites it with the length
        // written, so it is set afresh each time.
        size_t size = sizeof signature;
        const bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 0) == 1 &&
                        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
                        EVP_PKEY_sign(ctx, signature, &size, digest, sizeof digest) == 1;
        // Freed before the result is looked at, so a failed step leaks nothing; a null context is
        // accepted.
        EVP_PKEY_CTX_free(ctx);
        if (!ok) return false;
    }
    return true;
}

void BM_KxsignTable20000VsOpenSsl(benchmark::State& state) {
    const std::string key_file = std::string(KX_BENCH_DATA_DIR) + "/vectors/test-private.der";
    const std::vector<unsigned char> der = Slurp(key_file);
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    // mkdtemp writes the folder's final name over the X's, hence a writable array. It is not
    // called when the key is null, so a failure here leaves at most the key to free.
    char dir_template[] = "/tmp/kxbench-sign-XXXXXX";
    if (key == nullptr || mkdtemp(dir_template) == nullptr) {
        state.SkipWithError("cannot read the test key or make a folder");
        if (key != nullptr) EVP_PKEY_free(key);
        return;
    }
    const std::string dir = dir_template;
    {
        // The inner scope closes the stream, so all lines are on disk before kxsign reads them.
        std::ofstream input(dir + "/in.txt");
        for (int i = 0; i < kLines; ++i) input << "key" << i << "=value " << i << "\n";
    }
    const std::string table = "table " + key_file + " " + dir + "/in.txt ";
    double kxsign_seconds = 0, openssl_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!RunKxsign(table + dir + "/all.bin")) state.SkipWithError("kxsign table failed");
        // Taken before the OpenSSL run starts, so that run stays out of the reported iteration
        // time.
        const double taken = Seconds(start);
        const auto baseline = Clock::now();
        if (!OpenSslSign(key, kLines)) state.SkipWithError("OpenSSL did not sign");
        kxsign_seconds += taken;
        openssl_seconds += Seconds(baseline);
        state.SetIterationTime(taken);
    }
    const bool one_thread = RunKxsign("table --threads 1 " + key_file + " " + dir + "/in.txt " +
                                      dir + "/one.bin");
    // Compares with the last iteration's output. Requiring one_thread keeps two unreadable files,
    // both read as empty, from counting as a match.
    const bool identical = one_thread && Slurp(dir + "/one.bin") == Slurp(dir + "/all.bin");
    // Both sums span all iterations: 2 s against 8 s gives 0.25.
    state.counters["ratio"] = openssl_seconds > 0 ? kxsign_seconds / openssl_seconds : 0;
    state.counters["identical"] = identical ? 1 : 0;
    state.counters["openssl_s"] = openssl_seconds / static_cast<double>(state.iterations());
    // rmdir removes only an empty folder, so the files go first.
    for (const char* name : {"/in.txt", "/all.bin", "/one.bin"}) std::remove((dir + name).c_str());
    rmdir(dir.c_str());
    EVP_PKEY_free(key);
}
// Manual time makes the reported figure the kxsign run alone, though the loop body also holds the
// OpenSSL run.
BENCHMARK(BM_KxsignTable20000VsOpenSsl)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
