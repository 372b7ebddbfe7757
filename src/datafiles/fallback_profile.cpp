#include "datafiles/fallback_profile.h"

#include <string>
#include <vector>

#include "common/copy_out.h"
#include "datafiles/data_files.h"
#include "signature/signature.h"

namespace kx {

std::int32_t QueryFallbackProfile(const char16_t* key, char16_t* dest, std::int32_t capacity) {
    // Nothing is trimmed here, unlike in the table: the reader's text is
    // split at its first "," and both parts are taken as they are.
    if (key[0] == u'\0') return 0;
    const std::u16string text =
        ReadDataFileValue(kFallbackProfileFile, kFallbackProfileSection, key);
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string::npos) return 0;
    const std::u16string_view value(text.data(), comma);
    // The reader's own code units, unconverted, as in the table.
    const std::u16string_view signature = std::u16string_view(text).substr(comma + 1);
    if (signature.empty()) return 0;
    const std::vector<unsigned char> message = SignedBytes(value);
    if (VerifyHexSignature(message.data(), static_cast<long>(message.size()), signature) != 1) {
        return 0;
    }
    return CopyOut(value, dest, capacity);
}

}  // namespace kx
