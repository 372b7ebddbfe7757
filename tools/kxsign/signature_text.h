// What kxsign check says of a signature text the library refuses.
#ifndef KXSIGN_SIGNATURE_TEXT_H
#define KXSIGN_SIGNATURE_TEXT_H

#include <string>
#include <string_view>

namespace kxsign {

// Why `signature`, taken as the library takes it (its code units exactly),
// does not verify, as far as its text tells; for 256 hex digits, that they
// do not verify with the public key.
std::string SignatureProblem(std::u16string_view signature);

}  // namespace kxsign

#endif
