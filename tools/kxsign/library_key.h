// A built library as kxsign sees it: which kind of file it is, the public
// key built into it, and the profile table it carries.
#ifndef KXSIGN_LIBRARY_KEY_H
#define KXSIGN_LIBRARY_KEY_H

#include <cstddef>
#include <string>
#include <vector>

namespace kxsign {

enum class LibraryKind { kNotLibrary, kElf, kPe };

// An ELF file (a Linux .so) or a PE image (a Windows DLL, 32 or 64 bits), by
// its first bytes.
LibraryKind KindOfLibrary(const std::vector<unsigned char>& bytes);

// The offsets of every 140-byte run of `bytes` that has the form of a
// built-in key: DER PKCS#1 RSAPublicKey, 1024-bit modulus with its top bit
// set, a minimal positive 3-byte exponent
// (30 81 89 02 81 81 00 <128 bytes> 02 03 <3 bytes>).
std::vector<std::size_t> FindKeyForms(const std::vector<unsigned char>& bytes);

// The offset of the library's one built-in key; false with a one-line reason
// (naming `name`) when there is none or more than one.
bool FindBuiltInKey(const std::vector<unsigned char>& bytes, const std::string& name,
                    std::size_t& offset, std::string& error);

// A short name for a public key: "SHA256:" and the first 8 bytes of the
// SHA-256 of its 140 DER bytes, in hex.
std::string KeyFingerprint(const unsigned char* der, std::size_t size);
std::string KeyFingerprint(const std::vector<unsigned char>& der);

// Whether `der` is the published demo key, keys/demo-public.der.
bool IsDemoKey(const unsigned char* der, std::size_t size);
bool IsDemoKey(const std::vector<unsigned char>& der);
const std::vector<unsigned char>& DemoKey();

// Reads the table a library carries as the library itself reads it: the
// ELF section from the file at `path`, or the DLL's KXDATA 2012 resource as
// FindResource finds it in `bytes`. `found` is false (and the result true)
// when it carries none and so reads kxprofile_r.data beside its host.
bool ReadLibraryTable(const std::string& path, const std::vector<unsigned char>& bytes,
                      LibraryKind kind, std::vector<unsigned char>& table, bool& found,
                      std::string& error);

}  // namespace kxsign

#endif
