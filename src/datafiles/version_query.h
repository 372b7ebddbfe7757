// Version texts from "kxver.data" beside the host. They are not signed.
#ifndef KXPROFILE_DATAFILES_VERSION_QUERY_H
#define KXPROFILE_DATAFILES_VERSION_QUERY_H

#include <cstdint>

namespace kx {

// The text of the key "ver" in the section named `app`: -1 for a null or
// empty name (the destination is not touched), else its byte-length result,
// 0 when missing or empty.
std::int32_t QueryVersion(const char16_t* app, char16_t* dest, std::int32_t capacity);

}  // namespace kx

#endif
