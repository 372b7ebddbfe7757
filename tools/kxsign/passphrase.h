// Asking the user for a passphrase on the terminal.
#ifndef KXSIGN_PASSPHRASE_H
#define KXSIGN_PASSPHRASE_H

#include <string>

#include "secret.h"

namespace kxsign {

// Prints `prompt` on the controlling terminal and reads one line into `out`
// without echoing it. False with a reason when there is no terminal or the
// line is too long for `out`.
bool AskPassphrase(const std::string& prompt, Secret& out, std::string& error);

}  // namespace kxsign

#endif
