#include "set_key.h"

#include <algorithm>
#include <string_view>

#include "keys.h"
#include "library_key.h"
#include "output_file.h"
#include "pe_embed.h"
#include "table_key_check.h"

namespace kxsign {
namespace {

// What a DLL built with the demo key says of it in its version resource
// (src/CMakeLists.txt), and what set-key puts in its place when it gives
// the DLL another key: a text no longer, ended early with U+0000, so that
// the resource's layout stays as it is.
struct DemoMark {
    std::u16string_view built;
    std::u16string_view replaced;
};
constexpr DemoMark kDemoMarks[] = {
    {u" (DEMO key: for demonstrations only)", u" (key set after the build)"},
    {u"Built with the published demo public key: it accepts values that anyone can sign. "
     u"Not for products.",
     u"Built with the published demo public key, since replaced by kxsign set-key."},
};

std::vector<unsigned char> Utf16Bytes(std::u16string_view text, std::size_t units) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = i < text.size() ? text[i] : u'\0';
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

// Rewrites each demo mark that occurs exactly once in the image.
void ClearDemoMarks(std::vector<unsigned char>& image) {
    for (const DemoMark& mark : kDemoMarks) {
        const std::vector<unsigned char> built = Utf16Bytes(mark.built, mark.built.size());
        const auto first = std::search(image.begin(), image.end(), built.begin(), built.end());
        if (first == image.end() ||
            std::search(first + 1, image.end(), built.begin(), built.end()) != image.end()) {
            continue;
        }
        const std::vector<unsigned char> replaced = Utf16Bytes(mark.replaced, mark.built.size());
        std::copy(replaced.begin(), replaced.end(), first);
    }
}

}  // namespace

bool SetBuiltInKey(const std::vector<unsigned char>& in, const std::string& name,
                   const std::vector<unsigned char>& key, std::vector<unsigned char>& out,
                   std::string& error) {
    out.clear();
    const LibraryKind kind = KindOfLibrary(in);
    if (kind == LibraryKind::kNotLibrary) {
        error = name + ": not a library (neither a Linux .so nor a Windows DLL)";
        return false;
    }
    if (kind == LibraryKind::kPe && PeIsSigned(in)) {
        error = name + ": " + kSignedImage;
        return false;
    }
    if (FindKeyForms(key) != std::vector<std::size_t>{0} || key.size() != kPublicKeySize) {
        error = "the new key is not a 140-byte DER RSA public key with a 1024-bit modulus";
        return false;
    }
    std::size_t at = 0;
    if (!FindBuiltInKey(in, name, at, error)) return false;
    out = in;
    const bool was_demo = IsDemoKey(in.data() + at, kPublicKeySize);
    std::copy(key.begin(), key.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    // Explorer's properties of a demo DLL say it has the demo key: no more.
    if (kind == LibraryKind::kPe && was_demo && !IsDemoKey(key)) ClearDemoMarks(out);
    if (kind == LibraryKind::kPe) UpdatePeChecksum(out);
    return true;
}

bool SetKeyFile(const std::string& public_path, const std::string& library_path,
                const std::string& output_path, const ThreadOptions& how,
                std::vector<std::string>& notes, std::string& error) {
    notes.clear();
    std::vector<unsigned char> key, library, output;
    if (!LoadPublicKey(public_path, key, error) || !ReadFileBytes(library_path, library, error)) {
        return false;
    }
    std::size_t at = 0;
    if (!SetBuiltInKey(library, library_path, key, output, error) ||
        !FindBuiltInKey(library, library_path, at, error)) {
        return false;
    }
    const std::vector<unsigned char> old(library.begin() + static_cast<std::ptrdiff_t>(at),
                                         library.begin() +
                                             static_cast<std::ptrdiff_t>(at + kPublicKeySize));
    std::vector<unsigned char> table;
    bool has_table = false;
    if (!ReadLibraryTable(library_path, library, KindOfLibrary(library), table, has_table, error)) {
        return false;
    }
    library.clear();
    library.shrink_to_fit();

    // The written file must hold the new key, once, where the old one was.
    const OutputCheck reads_back = [&](const std::string& written, std::string& why) {
        std::vector<unsigned char> got;
        std::size_t found = 0;
        std::string reason;
        if (ReadFileBytes(written, got, reason) && FindBuiltInKey(got, written, found, reason) &&
            found == at && std::equal(key.begin(), key.end(), got.begin() + static_cast<std::ptrdiff_t>(found))) {
            return true;
        }
        why = output_path + ": the written file does not read back as holding the new key" +
              (reason.empty() ? "" : " (" + reason + ")") + "; OUTPUT is left as it was";
        return false;
    };
    if (!ReplaceFile(output_path, output, OutputKind::kLibrary, error, reads_back)) return false;

    notes.push_back("wrote " + output_path + " with the built-in key " + KeyFingerprint(key) +
                    " (" + public_path + ") in place of " + KeyFingerprint(old) +
                    (IsDemoKey(old) ? ", the demo key" : ""));
    if (IsDemoKey(key)) notes.push_back(DemoKeyWarning(output_path));
    if (has_table && !CheckTableFit(table, library_path, key, "the new key", how).serves_some) {
        notes.push_back("warning: no line of the table " + library_path +
                        " carries verifies with the new key, so " + output_path +
                        " serves nothing until you embed a table signed with its private key");
    }
    return true;
}

}  // namespace kxsign
