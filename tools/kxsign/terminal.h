// The terminal: asking for a passphrase, and whether one is there to show
// progress on or to read values from.
#ifndef KXSIGN_TERMINAL_H
#define KXSIGN_TERMINAL_H

#include <cstddef>
#include <string>

#include "secret.h"

namespace kxsign {

// Prints `prompt` on the controlling terminal and reads one line into `out`
// without echoing it. False with a reason when there is no terminal or the
// line is too long for `out`.
bool AskPassphrase(const std::string& prompt, Secret& out, std::string& error);

// How either system's AskPassphrase ends, once the terminal is restored:
// `size` bytes were read into `out`; `too_long` when the line did not fit
// (what was read is wiped), `ended` when a line end was read.
bool EndPassphrase(Secret& out, std::size_t size, bool too_long, bool ended,
                   std::string& error);

bool StderrIsTerminal();
bool StdinIsTerminal();

}  // namespace kxsign

#endif
