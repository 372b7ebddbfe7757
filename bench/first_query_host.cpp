// A host's first profile query, in a process of its own:
//
//   first_query_host query LIBRARY TABLE PUBLIC_KEY KEY OUT
//
// loads LIBRARY (which carries TABLE), times its first KxProfileGetW for
// KEY, which runs the set-up, then times the bare rsa_import,
// rsa_verify_hash_ex and rsa_free for the same lines under PUBLIC_KEY, and
// writes "QUERY_NS BARE_NS LINES" to OUT.
//
//   first_query_host bare - TABLE PUBLIC_KEY - OUT
//
// times only the bare calls, as the first work of a fresh process, and
// writes "0 BARE_NS LINES". Exits non-zero if the query answers nothing or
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
#include "kxprofile.h"
#include "profile/signature.h"
#include "profile/table_grammar.h"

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
    void* library = kxbench::OpenLibrary(path);
    auto* query = library ? reinterpret_cast<int32_t(KXPROFILE_API*)(const KxChar16*, KxChar16*,
                                                                      int32_t)>(
                                kxbench::FindExport(library, "KxProfileGetW"))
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 || (std::strcmp(argv[1], "query") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: first_query_host query|bare LIBRARY TABLE PUBLIC_KEY KEY OUT\n");
        return 2;
    }
    const bool bare_only = std::strcmp(argv[1], "bare") == 0;
    const std::vector<Line> lines = BareInputs(ReadAll(argv[3]));
    const std::vector<unsigned char> public_key = ReadAll(argv[4]);
    // The benchmarks' keys are ASCII.
    const std::vector<KxChar16> key(argv[5], argv[5] + std::strlen(argv[5]) + 1);
    const char* out_path = argv[6];
    double start = 0, queried = 0;
    if (!bare_only && !TimeFirstQuery(argv[2], key, start, queried)) return 1;

    kx::RegisterCrypto();
    const int hash = find_hash("sha1");
    std::size_t verified = 0;
    const double bare_start = kxbench::BenchClockSeconds();
    for (const Line& line : lines) {
        rsa_key rsa;
        rsa_import(public_key.data(), static_cast<unsigned long>(public_key.size()), &rsa);
        int status = 0;
        rsa_verify_hash_ex(line.signature.data(), static_cast<unsigned long>(line.signature.size()),
                           line.message.data(), static_cast<unsigned long>(line.message.size()),
                           LTC_PKCS_1_PSS, hash, 0, &status, &rsa);
        rsa_free(&rsa);
        verified += status == 1 ? 1 : 0;
    }
    const double bare_end = kxbench::BenchClockSeconds();
    if (verified != lines.size()) {
        std::fprintf(stderr, "first_query_host: %lu of %lu lines verified\n",
                     static_cast<unsigned long>(verified), static_cast<unsigned long>(lines.size()));
        return 1;
    }
    std::FILE* out = std::fopen(out_path, "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%.0f %.0f %lu\n", (queried - start) * 1e9, (bare_end - bare_start) * 1e9,
                 static_cast<unsigned long>(lines.size()));
    return std::fclose(out) == 0 ? 0 : 1;
}
