// Loading the profile table into the profile store.
#ifndef KXPROFILE_PROFILE_TABLE_LOADER_H
#define KXPROFILE_PROFILE_TABLE_LOADER_H

#include <cstddef>
#include <cstdint>

#include "profile/state.h"

namespace kx {

// Where the loader reads the table's bytes from: `read` copies up to `count`
// bytes from byte `at` of the table into `out` and returns how many it
// copied, fewer only where the table ends or can be read no further (a
// file cut short under it); `size` is the table's size as it was found.
struct TableSource {
    std::size_t (*read)(const void* context, std::uint64_t at, unsigned char* out,
                        std::size_t count);
    const void* context;
    std::uint64_t size;
};

// Verifies every line of the table against the built-in key and adds the
// verified entries to `store`; the first verified line for a key wins, and a
// key the store already holds counts as given by an earlier line. Each line
// is copied out of the source once, and what is verified and stored is that
// copy: bytes that change under the loader can fail to verify but are never
// stored unverified. Returns the store's entry count.
std::size_t ParseProfileTable(const TableSource& source, ProfileStore& store);

// The same for a table held in memory.
std::size_t ParseProfileTable(const unsigned char* bytes, std::size_t size,
                              ProfileStore& store);

}  // namespace kx

#endif
