// The profile query behind KxProfileGetW.
#ifndef KXPROFILE_PROFILE_PROFILE_QUERY_H
#define KXPROFILE_PROFILE_PROFILE_QUERY_H

#include <cstdint>
#include <string_view>

#include "profile/state.h"

namespace kx {

// Runs the profile set-up once per process: registers the crypto, loads the
// table resource of the library's own module and stores its verified
// entries. Concurrent first callers wait for it to finish.
void EnsureInitialised();

// Looks `key` up in `store` and copies its value out; the byte-length
// result of the whole stored value, or 0 when the key is not stored.
std::int32_t AnswerFromStore(const ProfileStore& store, const char16_t* key,
                             char16_t* dest, std::int32_t capacity);

// The whole query: set-up, then the store or the fallback profile file.
std::int32_t QueryProfile(const char16_t* key, char16_t* dest,
                          std::int32_t capacity);

// The query as QueryProfile makes it for `key` (which the caller has
// measured, sparing a pass over it), when the table answers it: the stored
// value itself in `value` (empty when the key is not stored), which stays
// as it is for the life of the process, and QueryProfile's result in
// `result`. False when the table does not answer (no key, a failed set-up,
// the fallback file): QueryProfile then does.
bool QueryProfileInPlace(std::u16string_view key, std::u16string_view& value,
                         std::int32_t& result);

}  // namespace kx

#endif
