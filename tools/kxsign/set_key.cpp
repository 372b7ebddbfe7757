#include "set_key.h"

#include <algorithm>

#include "keys.h"
#include "library_key.h"
#include "output_file.h"
#include "pe_embed.h"
#include "table_key_check.h"

namespace kxsign {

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
    std::copy(key.begin(), key.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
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
