#include "profile/profile_query.h"

#include <new>
#include <string_view>

#include "common/copy_out.h"
#include "datafiles/fallback_profile.h"
#include "platform/platform.h"
#include "profile/table_loader.h"
#include "signature/signature.h"

namespace kx {
namespace {

constexpr char16_t kTableType[] = u"KXDATA";
constexpr unsigned kTableId = 2012;

void RunSetup() {
    try {
        // Crypto that cannot check signatures would make every line fail,
        // and the fallback file would stand in for the table.
        if (!RegisterCrypto()) {
            SetSetupFailed();
            return;
        }
        platform::ResourceBytes table;
        const platform::Resource found = platform::Seam().loadModuleResource(
            platform::OwnModule(), kTableType, kTableId, table);
        if (found == platform::Resource::kUnreadable) {
            // The library may carry a table it cannot read now: the fallback
            // file must not answer in its place.
            SetSetupFailed();
            return;
        }
        if (found == platform::Resource::kMissing || table.size() == 0) return;
        const TableSource source{
            [](const void* context, std::uint64_t at, unsigned char* out, std::size_t count) {
                return platform::ReadResource(*static_cast<const platform::ResourceBytes*>(context),
                                              at, out, count);
            },
            &table, table.size()};
        SetTableLoaded(ParseProfileTable(source, Store()) > 0);
    } catch (const std::bad_alloc&) {
        // A half-built store must not answer, and the fallback file must not
        // stand in for a table the library carries: every query gives 0.
        ClearStore(Store());
        SetTableLoaded(false);
        SetSetupFailed();
    }
}

}  // namespace

void EnsureInitialised() {
    // Once the set-up has run, a query need not enter the once-guard, which
    // on Windows is a call into the system on every query.
    if (SetupDone()) return;
    platform::RunOnce(platform::Once::ProfileSetup, RunSetup);
    MarkSetupDone();
}

std::int32_t AnswerFromStore(const ProfileStore& store, const char16_t* key,
                             char16_t* dest, std::int32_t capacity) {
    std::u16string_view value;
    if (!FindValue(store, key, value)) return 0;
    return CopyOut(value, dest, capacity);
}

std::int32_t QueryProfile(const char16_t* key, char16_t* dest,
                          std::int32_t capacity) {
    EnsureInitialised();
    ClearDestination(dest, capacity);
    if (key == nullptr || SetupFailed()) return 0;
    if (TableLoaded()) return AnswerFromStore(Store(), key, dest, capacity);
    return QueryFallbackProfile(key, dest, capacity);
}

bool QueryProfileInPlace(std::u16string_view key, std::u16string_view& value,
                         std::int32_t& result) {
    EnsureInitialised();
    if (key.data() == nullptr || SetupFailed() || !TableLoaded()) return false;
    if (!FindValue(Store(), key, value)) value = {};
    result = ByteLengthResult(value);
    return true;
}

}  // namespace kx
