// A host's first profile query, in a process of its own:
//
//   first_query_host query LIBRARY TABLE PUBLIC_KEY KEY OUT
//
// loads LIBRARY (which carries TABLE), times its first KxProfileGetW for
// KEY, which runs the set-up, then times the bare rsa_import,
// rsa_verify_hash_ex and rsa_free for the same lines under PUBLIC_KEY, and
// writes "QUERY_NS BARE_NS LINES SYSTEM_NS" to OUT. SYSTEM_NS is the same
// calls timed after those through the system's shared LibTomCrypt, loaded
// before the query as a host linked with it has it (KX_BENCH_SYSTEM_CRYPTO,
// where the build found one), or 0.
//
//   first_query_host bare - TABLE PUBLIC_KEY - OUT
//
// times only the bare calls, as the first work of a fresh process, and
// writes "0 BARE_NS LINES 0". Exits non-zero if the query answers nothing or
// a line does not verify.
#define LTM_DESC
#include <tomcrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_platform.h"
#include "kx_library.h"
#include "kxprofile.h"
#include "profile/table_grammar.h"
#include "signature/signature.h"

#ifndef KX_BENCH_SYSTEM_CRYPTO
#define KX_BENCH_SYSTEM_CRYPTO ""
#endif

namespace {

struct Line {
    std::vector<unsigned char> message;
    std::vector<unsigned char> signature;
};

std::vector<unsigned char> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The benchmarks' tables hold valid digits only.
std::vector<unsigned char> FromHex(std::u16string_view hex) {
    auto digit = [](char16_t c) { return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10; };
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return bytes;
}

// Every line's signed bytes and decoded signature, made before the clock
// starts so that the bare calls are the crypto alone.
std::vector<Line> BareInputs(const std::vector<unsigned char>& table) {
    const std::u16string text = kx::TableText(table.data(), table.size());
    std::vector<Line> lines;
    for (std::u16string_view line : kx::TableLines(text)) {
        const kx::TableLine parsed = kx::ParseTableLine(line);
        if (parsed.form != kx::TableLine::Form::kCandidate) continue;
        Line bare;
        bare.message = kx::SignedBytes(parsed.value);
        bare.signature = FromHex(parsed.signature);
        lines.push_back(std::move(bare));
    }
    return lines;
}

// Loads the library and times its first query; false when it cannot be
// loaded or answers nothing.
bool TimeFirstQuery(const char* path, const std::vector<KxChar16>& key, double& start,
                    double& queried) {
    void* library = KxOpenLibrary(path);
    auto* query = library ? reinterpret_cast<int32_t(KXPROFILE_API*)(const KxChar16*, KxChar16*,
                                                                      int32_t)>(
                                KxFindExport(library, "KxProfileGetW"))
                          : nullptr;
    if (query == nullptr) {
        std::fprintf(stderr, "first_query_host: cannot load %s\n", path);
        return false;
    }
    KxChar16 value[256];
    start = kxbench::BenchClockSeconds();
    const int32_t answered = query(key.data(), value, 256);
    queried = kxbench::BenchClockSeconds();
    if (answered <= 0) {
        std::fprintf(stderr, "first_query_host: the library answered nothing\n");
        return false;
    }
    return true;
}

// The bare calls over every line with `import`, `verify` and `release`
// standing for rsa_import, rsa_verify_hash_ex and rsa_free of one copy of
// the crypto; false when a line does not verify.
template <typename Import, typename Verify, typename Release>
bool TimeBare(const std::vector<Line>& lines, const std::vector<unsigned char>& public_key,
              int hash, Import import, Verify verify, Release release, double& seconds) {
    std::size_t verified = 0;
    const double start = kxbench::BenchClockSeconds();
    for (const Line& line : lines) {
        rsa_key rsa;
        import(public_key.data(), static_cast<unsigned long>(public_key.size()), &rsa);
        int status = 0;
        verify(line.signature.data(), static_cast<unsigned long>(line.signature.size()),
               line.message.data(), static_cast<unsigned long>(line.message.size()),
               LTC_PKCS_1_PSS, hash, 0, &status, &rsa);
        release(&rsa);
        verified += status == 1 ? 1 : 0;
    }
    seconds = kxbench::BenchClockSeconds() - start;
    if (verified == lines.size()) return true;
    std::fprintf(stderr, "first_query_host: %lu of %lu lines verified\n",
                 static_cast<unsigned long>(verified), static_cast<unsigned long>(lines.size()));
    return false;
}

// The system's shared LibTomCrypt, set up as a host that links it sets it
// up: LibTomMath as its math and SHA-1 registered. Its own copies of the
// descriptors are found by name, apart from the ones built into this host.
struct SystemCrypto {
    decltype(&rsa_import) import = nullptr;
    decltype(&rsa_verify_hash_ex) verify = nullptr;
    decltype(&rsa_free) release = nullptr;
    int hash = -1;
};

bool OpenSystemCrypto(const char* path, SystemCrypto& crypto) {
    void* library = KxOpenLibrary(path);
    if (library == nullptr) return false;
    auto* math = static_cast<ltc_math_descriptor*>(KxFindExport(library, "ltc_mp"));
    auto* tommath =
        static_cast<const ltc_math_descriptor*>(KxFindExport(library, "ltm_desc"));
    auto* sha1 =
        static_cast<const ltc_hash_descriptor*>(KxFindExport(library, "sha1_desc"));
    auto* add_hash = reinterpret_cast<decltype(&register_hash)>(
        KxFindExport(library, "register_hash"));
    auto* hash_of =
        reinterpret_cast<decltype(&find_hash)>(KxFindExport(library, "find_hash"));
    crypto.import =
        reinterpret_cast<decltype(&rsa_import)>(KxFindExport(library, "rsa_import"));
    crypto.verify = reinterpret_cast<decltype(&rsa_verify_hash_ex)>(
        KxFindExport(library, "rsa_verify_hash_ex"));
    crypto.release =
        reinterpret_cast<decltype(&rsa_free)>(KxFindExport(library, "rsa_free"));
    if (!math || !tommath || !sha1 || !add_hash || !hash_of || !crypto.import || !crypto.verify ||
        !crypto.release) {
        return false;
    }
    *math = *tommath;
    if (add_hash(sha1) == -1) return false;
    crypto.hash = hash_of("sha1");
    return crypto.hash != -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 || (std::strcmp(argv[1], "query") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr,
                     "usage: first_query_host query|bare LIBRARY TABLE PUBLIC_KEY KEY OUT\n");
        return 2;
    }
    const bool bare_only = std::strcmp(argv[1], "bare") == 0;
    const std::vector<Line> lines = BareInputs(ReadAll(argv[3]));
    const std::vector<unsigned char> public_key = ReadAll(argv[4]);
    // The benchmarks' keys are ASCII.
    const std::vector<KxChar16> key(argv[5], argv[5] + std::strlen(argv[5]) + 1);
    const char* out_path = argv[6];
    SystemCrypto system;
    const char* const system_path = KX_BENCH_SYSTEM_CRYPTO;
    const bool have_system =
        !bare_only && *system_path != '\0' && OpenSystemCrypto(system_path, system);
    double start = 0, queried = 0;
    if (!bare_only && !TimeFirstQuery(argv[2], key, start, queried)) return 1;

    kx::RegisterCrypto();
    double bare = 0, system_bare = 0;
    if (!TimeBare(lines, public_key, find_hash("sha1"), rsa_import, rsa_verify_hash_ex, rsa_free,
                  bare)) {
        return 1;
    }
    if (have_system && !TimeBare(lines, public_key, system.hash, system.import, system.verify,
                                 system.release, system_bare)) {
        return 1;
    }
    std::FILE* out = std::fopen(out_path, "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%.0f %.0f %lu %.0f\n", (queried - start) * 1e9, bare * 1e9,
                 static_cast<unsigned long>(lines.size()), system_bare * 1e9);
    return std::fclose(out) == 0 ? 0 : 1;
}
