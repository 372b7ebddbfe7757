// Profile tables: writing signed ones and explaining what the library makes
// of one.
#ifndef KXSIGN_TABLE_FILE_H
#define KXSIGN_TABLE_FILE_H

#include <string>
#include <vector>

#include "entries.h"
#include "keys.h"
#include "signer.h"

namespace kxsign {

// The table for `entries`: UTF-16LE, no byte-order mark, one
// "key=value,SIGNATURE" line each, CRLF line ends, signed as `how` says.
// False if signing fails.
bool BuildTable(const std::vector<Entry>& entries, rsa_key& key,
                std::vector<unsigned char>& table, std::string& error,
                const SigningOptions& how = {});

// One line of report per line of `table`, saying what a library built with
// `public_key` does with it. Returns true when no line is skipped. The
// signatures are verified on the threads `how` names, with its progress
// counting them; the report is the same for any number of threads. `counts`,
// when given, gets how many keys are stored and how many lines skipped.
struct TableCounts {
    std::size_t stored = 0;
    std::size_t skipped = 0;
};
bool CheckTable(const std::vector<unsigned char>& table,
                const std::vector<unsigned char>& public_key,
                std::vector<std::string>& report, const ThreadOptions& how = {},
                TableCounts* counts = nullptr);

}  // namespace kxsign

#endif
