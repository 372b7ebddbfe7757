// Loading the profile table into the profile store.
#ifndef KXPROFILE_PROFILE_TABLE_LOADER_H
#define KXPROFILE_PROFILE_TABLE_LOADER_H

#include <cstddef>

#include "profile/state.h"

namespace kx {

// Verifies every line of the table against the built-in key and adds the
// verified entries to `store`; the first verified line for a key wins, and a
// key the store already holds counts as given by an earlier line. Returns
// the store's entry count.
std::size_t ParseProfileTable(const unsigned char* bytes, std::size_t size,
                              ProfileStore& store);

}  // namespace kx

#endif
