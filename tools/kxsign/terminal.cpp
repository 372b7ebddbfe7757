// What asking for a passphrase comes to on either system.
#include "terminal.h"

namespace kxsign {

bool EndPassphrase(Secret& out, std::size_t size, bool too_long, bool ended,
                   std::string& error) {
    out.set_size(size);
    if (too_long) {
        out.Wipe();
        error = "the passphrase is longer than " + std::to_string(out.capacity() - 1) + " bytes";
        return false;
    }
    if (!ended && size == 0) {
        error = "no passphrase was given";
        return false;
    }
    return true;
}

}  // namespace kxsign
