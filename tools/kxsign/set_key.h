// kxsign set-key: gives a built library another built-in public key, so that
// a prebuilt library (a Windows zip's DLL, a Debian package's .so) serves
// values signed with the vendor's own key without a build.
#ifndef KXSIGN_SET_KEY_H
#define KXSIGN_SET_KEY_H

#include <string>
#include <vector>

#include "parallel.h"

namespace kxsign {

// Returns in `out` a copy of the library image `in` (named `name` in
// messages) with `key` in place of its one built-in key, the PE checksum
// updated. False with a one-line reason for a file that is not a library,
// does not hold exactly one built-in key, or is Authenticode-signed.
bool SetBuiltInKey(const std::vector<unsigned char>& in, const std::string& name,
                   const std::vector<unsigned char>& key, std::vector<unsigned char>& out,
                   std::string& error);

// Writes a copy of the library at `library_path` with the public key at
// `public_path` built in to `output_path`, as embed writes its OUTPUT, after
// reading the written file back. `notes` gets the lines to show: the keys
// replaced, and a warning when the table the library carries does not
// verify with the new key.
bool SetKeyFile(const std::string& public_path, const std::string& library_path,
                const std::string& output_path, const ThreadOptions& how,
                std::vector<std::string>& notes, std::string& error);

}  // namespace kxsign

#endif
