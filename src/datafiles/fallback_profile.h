// Profile values from the signed data file beside the host, for a library
// without a usable table.
#ifndef KXPROFILE_DATAFILES_FALLBACK_PROFILE_H
#define KXPROFILE_DATAFILES_FALLBACK_PROFILE_H

#include <cstdint>

namespace kx {

// Reads `key` from the section "kxprofile_r" of "kxprofile_r.data" afresh
// and hands out its value when the signature after the first "," verifies.
// `dest` has already been emptied. Returns the byte-length result, or 0.
std::int32_t QueryFallbackProfile(const char16_t* key, char16_t* dest, std::int32_t capacity);

}  // namespace kx

#endif
