#include "signature_text.h"

#include <cstdio>

namespace kxsign {

std::string SignatureProblem(std::u16string_view signature) {
    // The library's own rule: ASCII hex digits only. Look-alikes such as
    // the fullwidth digits are named, since they read as hex to people.
    const std::size_t bad = signature.find_first_not_of(u"0123456789ABCDEFabcdef");
    if (bad != std::u16string_view::npos) {
        char unit[16];
        std::snprintf(unit, sizeof unit, "U+%04X", unsigned(signature[bad]));
        return "the signature holds characters that are not hex digits: " + std::string(unit) +
               " at digit " + std::to_string(bad + 1) + " (only 0-9, A-F and a-f count)";
    }
    if (signature.size() != 256) {
        const char* odd = signature.size() % 2 != 0 ? " (an odd number)" : "";
        return "the signature has " + std::to_string(signature.size()) + " digits" + odd +
               ", not 256";
    }
    return "the signature does not verify with this public key";
}

}  // namespace kxsign
