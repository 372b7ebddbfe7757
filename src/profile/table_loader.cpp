#include "profile/table_loader.h"

#include <string>
#include <vector>

#include "profile/signature.h"
#include "profile/table_grammar.h"

namespace kx {

std::size_t ParseProfileTable(const unsigned char* bytes, std::size_t size,
                              ProfileStore& store) {
    const std::u16string text = TableText(bytes, size);
    for (std::u16string_view line : TableLines(text)) {
        const TableLine parsed = ParseTableLine(line);
        if (parsed.form != TableLine::Form::kCandidate) continue;
        // A later line for a stored key is ignored whatever its signature,
        // so it need not cost a verification. The position found serves the
        // insertion too: one walk down the tree a line.
        const auto at = store.lower_bound(parsed.key);
        if (at != store.end() && at->first == parsed.key) continue;

        // The signature is checked as the table's own code units: hex
        // digits are ASCII, and no conversion may make one of anything else.
        const std::u16string_view signature =
            parsed.signature.substr(0, parsed.signature.find(u'\0'));
        const std::vector<unsigned char> message = SignedBytes(parsed.value);
        if (VerifyHexSignature(message.data(), static_cast<long>(message.size()), signature) ==
            1) {
            store.emplace_hint(at, std::u16string(parsed.key), std::u16string(parsed.value));
        }
    }
    return store.size();
}

}  // namespace kx
