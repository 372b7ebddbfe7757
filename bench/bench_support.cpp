#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "keys.h"
#include "platform/platform.h"
#include "profile/profile_query.h"
#include "profile/state.h"
#include "profile/table_loader.h"
#include "signature/builtin_key.h"
#include "signer.h"
#include "table_shapes.h"
#include "utf.h"

namespace kxbench {
namespace {

// Holds bytes only while UseStore's first call runs the set-up. Once cleared, TableResource
// answers kMissing.
std::vector<unsigned char> g_table;

kx::platform::Resource TableResource(kx::platform::ModuleHandle, const char16_t*, unsigned,
                                     kx::platform::ResourceBytes& out) {
    out.copy = g_table;
    return out.size() == 0 ? kx::platform::Resource::kMissing : kx::platform::Resource::kFound;
}

// A host executable that would lie in HostDirectory(), with the
// platform's own separators.
std::u16string ExecutableInHostDirectory() {
    return (std::filesystem::path(HostDirectory()) / "bench").u16string();
}

}  // namespace

const std::string& SignatureOf(const std::u16string& value) {
    static std::map<std::u16string, std::string> signatures;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    auto found = signatures.find(value);
    if (found != signatures.end()) return found->second;
    kxsign::PrepareCrypto();
    rsa_key key;
    std::string error;
    if (!kxsign::LoadPrivateKey(std::string(KX_BENCH_DATA_DIR) + "/vectors/test-private.der",
                                key, error)) {
        throw std::runtime_error(error);
    }
    std::string hex = kxsign::SignValue(key, value);
    rsa_free(&key);
    // Map nodes stay put when others are added, so a returned reference survives later calls. A
    // key that fails to load throws before this line, caches nothing, and is tried again next
    // time.
    return signatures.emplace(value, hex).first->second;
}

std::u16string KeyOf(std::size_t i) {
    char key[32];
    // Padding to five digits makes text order follow index order up to k99999; i = 100000 gives
    // the longer k100000.
    std::snprintf(key, sizeof key, "k%05u", static_cast<unsigned>(i));
    return std::u16string(key, key + std::char_traits<char>::length(key));
}

std::vector<unsigned char> MakeTable(std::size_t lines) {
    const std::string& sig = SignatureOf(u"v");
    std::vector<unsigned char> table;
    for (std::size_t i = 0; i < lines; ++i) {
        kxsign::AppendUtf16le(KeyOf(i) + u"=v," + std::u16string(sig.begin(), sig.end()) + u"\r\n",
                              table);
    }
    return table;
}

void LoadLibraryState(std::size_t lines) { UseStore(Shape::kPlain, lines); }

void UseStore(Shape shape, std::size_t lines) {
    static std::mutex m;
    static bool set_up = false;
    static std::pair<Shape, std::size_t> loaded;
    std::lock_guard<std::mutex> lock(m);
    const std::vector<unsigned char>& table = ShapedTable(shape, lines);
    if (!set_up) {
        g_table = table;
        // Both hooks must be in place before EnsureInitialised runs, since the set-up gets its
        // table through the seam.
        kx::platform::Seam().loadModuleResource = TableResource;
        kx::platform::Seam().executablePath = ExecutableInHostDirectory;
        kx::EnsureInitialised();
        g_table.clear();
        set_up = true;
    } else if (loaded != std::make_pair(shape, lines)) {
        // Clearing first keeps entries of the previous table from mixing with the new ones. A call
        // for the pair already loaded skips this and costs only the lock and the table lookup.
        kx::ClearStore(kx::Store());
        kx::ParseProfileTable(table.data(), table.size(), kx::Store());
    }
    loaded = {shape, lines};
}

const std::vector<unsigned char>& PublicKey() {
    static const std::vector<unsigned char> key(kx::kBuiltInPublicKey,
                                                kx::kBuiltInPublicKey + kx::kBuiltInPublicKeySize);
    return key;
}

const std::string& HostDirectory() {
    static const std::string dir = [] {
        // create_directories accepts a folder that already exists, so later runs reuse the same
        // one.
        auto path = std::filesystem::temp_directory_path() / "kxprofile-bench";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return dir;
}

}  // namespace kxbench
