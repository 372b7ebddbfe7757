// The signer's input: UTF-8 text of "key=value" lines.
#ifndef KXSIGN_ENTRIES_H
#define KXSIGN_ENTRIES_H

#include <string>
#include <vector>

namespace kxsign {

struct Entry {
    std::size_t line = 0;
    std::u16string key;
    std::u16string value;
};

// Reads entries: one "key=value" a line, split at the first "="; blank lines
// and lines starting with "#" are ignored, a UTF-8 byte-order mark and CR
// before LF are dropped. Refuses, with "line N: why" in `error`, any entry
// the library would not hand back exactly as written: no "=", an empty key
// or value, edge whitespace, "=" or "," in the value, U+0000, a key given
// twice, or text that is not UTF-8.
bool ReadEntries(const std::string& text, std::vector<Entry>& entries, std::string& error);

}  // namespace kxsign

#endif
