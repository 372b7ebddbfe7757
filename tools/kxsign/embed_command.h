// kxsign embed: puts a profile table into a built library, refusing a table
// that the library's built-in key verifies no line of.
#ifndef KXSIGN_EMBED_COMMAND_H
#define KXSIGN_EMBED_COMMAND_H

#include <string>
#include <vector>

#include "library_key.h"
#include "parallel.h"

namespace kxsign {

// Writes a copy of the library at `library_path` carrying the table at
// `table_path` to `output_path` (which may be the library itself), read back
// before it replaces OUTPUT. Refused, with nothing written, when no line of
// the table verifies with the library's built-in key or no built-in key is
// found, unless `allow_unverified`. `notes` gets the lines to show: what the
// library will serve, and warnings.
bool EmbedTableFile(const std::string& table_path, const std::string& library_path,
                    const std::string& output_path, bool allow_unverified,
                    const ThreadOptions& how, std::vector<std::string>& notes,
                    std::string& error);

// How a written library's table is read back: by default as the library
// reads it. Tests replace it to make writer and reader disagree, which no
// input does.
struct EmbedSeam {
    bool (*read_back)(const std::string& written, LibraryKind kind,
                      std::vector<unsigned char>& table, std::string& reason);
};
EmbedSeam& EmbedSeamForTests();

}  // namespace kxsign

#endif
