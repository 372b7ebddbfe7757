// Whether a library whose built-in key is known will serve anything of a
// profile table: asked when the table is put in, by kxsign embed and by the
// build, so that a library never silently serves nothing.
#ifndef KXSIGN_TABLE_KEY_CHECK_H
#define KXSIGN_TABLE_KEY_CHECK_H

#include <string>
#include <vector>

#include "parallel.h"

namespace kxsign {

struct TableFit {
    bool serves_some = false;  // at least one line verifies and is stored
    std::size_t stored = 0;
    std::size_t skipped = 0;
    // The refusal when none is served, else what is served: one line each,
    // naming `table_name` and the key by its fingerprint.
    std::string message;
};

// Checks `table` against `key`, the key of the library described by
// `key_owner` (such as "the built-in key of lib.so"). When nothing verifies,
// the message also names the demo key when the table is signed with that,
// and ends with `remedy`, what else one can do.
TableFit CheckTableFit(const std::vector<unsigned char>& table, const std::string& table_name,
                       const std::vector<unsigned char>& key, const std::string& key_owner,
                       const ThreadOptions& how = {},
                       const std::string& remedy =
                           "put your public key into the library with kxsign set-key");

// The warning for a library that carries the published demo key.
std::string DemoKeyWarning(const std::string& library_name);

}  // namespace kxsign

#endif
