// Writing a resource into a built Windows DLL (a PE image) without relinking it.
#ifndef KXSIGN_PE_EMBED_H
#define KXSIGN_PE_EMBED_H

#include <string>
#include <string_view>
#include <vector>

namespace kxsign {

// True when `image` starts like a PE file (MZ header with a PE signature).
bool LooksLikePe(const std::vector<unsigned char>& image);

// Whether the PE image carries an Authenticode certificate table, which any
// change to the file breaks; and the refusal that says so.
bool PeIsSigned(const std::vector<unsigned char>& image);
extern const char kSignedImage[];

// Recomputes the PE image's CheckSum after a change, unless it is 0 (not
// kept by the linker).
void UpdatePeChecksum(std::vector<unsigned char>& image);

// Returns in `out` a copy of the PE image `in` whose resources hold `data` as the
// resource of type name `type` (e.g. u"KXDATA") and integer id `id`, replacing
// that resource if present (in any language) and keeping every other resource
// (e.g. a VERSIONINFO) as it was. False with a one-line reason in `error`.
//
// The resource is written in language 0 (LANG_NEUTRAL), which FindResourceW
// asks for first whatever the system's languages. `type` must be ASCII, must not
// start with '#' (FindResource would read it as a number) and is stored in upper
// case, as FindResource upper-cases the name it looks for. `id` is 1..65535.
//
// The whole resource tree is rebuilt into a section named .rsrc appended at the
// end of the file and of the image; the data directory points there. An earlier
// resource section stays where it is, unused (code may sit after it), renamed
// .oldrsrc when it was called .rsrc so that tools that look for .rsrc by name see
// the live tree. A .rsrc section that is last in the file and the image and holds
// only the tree (such as one this function appended) is replaced instead, so
// embedding again does not grow the file. CheckSum is recomputed unless it was 0.
// PE32 and PE32+. Refused: images with an Authenticode certificate table (the
// change would break the signature: embed before signing), section alignment
// below 4 KiB, images with no room for one more section header or with more
// than the loader's 96 sections, and resource trees whose directories or data
// entries overlap or are shared.
bool EmbedPeResource(const std::vector<unsigned char>& in, std::u16string_view type,
                     unsigned id, const std::vector<unsigned char>& data,
                     std::vector<unsigned char>& out, std::string& error);

// Which language entries ReadPeResource takes: only one LANG_NEUTRAL entry
// (as EmbedPeResource writes it), or the one FindResource finds whatever the
// system's languages (a sole entry of any language, or the neutral one of
// several; windres writes 0x409).
enum class PeLanguages { kNeutralOnly, kAsFindResource };

// Reads back the resource `type` / `id`: the data of the language entry
// `languages` takes. False with a reason when the image's resource tree is
// malformed or holds anything else there; `missing`, when given, tells
// whether it failed because the image has no such resource at all.
bool ReadPeResource(const std::vector<unsigned char>& image, std::u16string_view type,
                    unsigned id, std::vector<unsigned char>& data, std::string& error,
                    PeLanguages languages = PeLanguages::kNeutralOnly, bool* missing = nullptr);

}  // namespace kxsign

#endif
