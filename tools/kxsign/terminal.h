// The terminal: asking for a passphrase, and whether one is there to show
// progress on or to read values from.
#ifndef KXSIGN_TERMINAL_H
#define KXSIGN_TERMINAL_H

#include <string>

#include "secret.h"

namespace kxsign {

// Prints `prompt` on the controlling terminal and reads one line into `out`
// without echoing it. False with a reason when there is no terminal or the
// line is too long for `out`.
bool AskPassphrase(const std::string& prompt, Secret& out, std::string& error);

bool StderrIsTerminal();
bool StdinIsTerminal();

}  // namespace kxsign

#endif
