// A fallback-file query against its parts: one INI read and one
// verification, timed in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "datafiles/fallback_profile.h"
#include "platform/platform.h"
#include "signature/signature.h"
#include "utf.h"

namespace {

// Loading the state comes first because it points the seam's executable path into HostDirectory(),
// the folder this file is then written to. The table it loads is separate from the 100 entries
// written here.
std::u16string WriteFallbackFile() {
    kxbench::LoadLibraryState(10000);
    const std::filesystem::path path =
        std::filesystem::path(kxbench::HostDirectory()) / "kxprofile_r.data";
    // Both benchmarks write this same file; truncating makes each start from the same 100 entries.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[kxprofile_r]\r\n";
    for (std::size_t i = 0; i < 100; ++i) {
        out << kxsign::Utf16ToUtf8(kxbench::KeyOf(i)) << "=hello," << kxbench::SignatureOf(u"hello")
            << "\r\n";
    }
    return path.u16string();
}

void BM_FallbackQuery(benchmark::State& state) {
    WriteFallbackFile();
    const std::u16string key = kxbench::KeyOf(50);
    char16_t dest[64];
    for (auto _ : state) {
        // The result counts bytes: "hello" is five UTF-16 units of two bytes, so 10, with no
        // terminator included.
        if (kx::QueryFallbackProfile(key.c_str(), dest, 64) != 10) {
            state.SkipWithError("the fallback entry was not served");
        }
    }
}
BENCHMARK(BM_FallbackQuery);

void BM_IniReadPlusVerify(benchmark::State& state) {
    const std::u16string path = WriteFallbackFile();
    const std::u16string key = kxbench::KeyOf(50);
    // The message, signature and buffer are made before the loop so that only the read and the
    // verification are timed. The verification uses this prepared signature, not the text the read
    // puts in the buffer.
    const std::vector<unsigned char> message = kx::SignedBytes(u"hello");
    const std::string& hex = kxbench::SignatureOf(u"hello");
    const std::u16string signature(hex.begin(), hex.end());
    std::vector<char16_t> buffer(2048);
    for (auto _ : state) {
        kx::platform::ReadIniString(u"kxprofile_r", key.c_str(), u"", buffer.data(), buffer.size(),
                                    path);
        if (kx::VerifyHexSignature(message.data(), 10, signature) != 1) {
            state.SkipWithError("the signature did not verify");
        }
    }
}
BENCHMARK(BM_IniReadPlusVerify);

}  // namespace
