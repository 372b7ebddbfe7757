// Fallback profile files: the signed INI file a library without a table
// reads beside its host.
#ifndef KXSIGN_FALLBACK_FILE_H
#define KXSIGN_FALLBACK_FILE_H

#include <string>
#include <vector>

#include "entries.h"
#include "keys.h"
#include "signer.h"

namespace kxsign {

// The fallback file for `entries`: UTF-16LE with a byte-order mark (which
// the INI reader on every platform takes as Unicode), CRLF line ends, the
// section "kxprofile_r" and one "key=value,SIGNATURE" line each. Refuses,
// naming the line, entries the INI reader would not hand back as written.
bool BuildFallbackFile(const std::vector<Entry>& entries, rsa_key& key,
                       std::vector<unsigned char>& file, std::string& error,
                       const SigningOptions& how = {});

}  // namespace kxsign

#endif
