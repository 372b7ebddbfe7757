#include "embed_command.h"

#include "elf_embed.h"
#include "keys.h"
#include "output_file.h"
#include "pe_embed.h"
#include "platform/elf_resource.h"
#include "table_key_check.h"

namespace kxsign {
namespace {

const std::string& SectionName() {
    static const std::string name = kx::platform::ElfResourceSectionName(u"KXDATA", 2012);
    return name;
}

bool ReadBackTable(const std::string& written, LibraryKind kind,
                   std::vector<unsigned char>& table, std::string& reason) {
    if (kind != LibraryKind::kPe) return ReadElfSectionFile(written, SectionName(), table);
    std::vector<unsigned char> image;
    return ReadFileBytes(written, image, reason) &&
           ReadPeResource(image, u"KXDATA", 2012, table, reason);
}

}  // namespace

EmbedSeam& EmbedSeamForTests() {
    static EmbedSeam seam{ReadBackTable};
    return seam;
}

bool EmbedTableFile(const std::string& table_path, const std::string& library_path,
                    const std::string& output_path, bool allow_unverified,
                    const ThreadOptions& how, std::vector<std::string>& notes,
                    std::string& error) {
    notes.clear();
    std::vector<unsigned char> table, library, output;
    if (!ReadFileBytes(table_path, table, error) || !ReadFileBytes(library_path, library, error)) {
        return false;
    }
    if (table.empty()) {
        error = table_path + ": empty table";
        return false;
    }
    // A Windows DLL carries the table as the resource KXDATA 2012, a Linux
    // library as the section the library reads from its own file.
    const LibraryKind kind = KindOfLibrary(library);
    const bool embedded =
        kind == LibraryKind::kPe ? EmbedPeResource(library, u"KXDATA", 2012, table, output, error)
                                 : EmbedElfSection(library, SectionName(), table, output, error);
    if (!embedded) {
        error = library_path + ": " + error;
        return false;
    }

    const char* const kAnyway = "; --allow-unverified embeds it anyway. Nothing was written";
    std::size_t at = 0;
    std::string no_key;
    if (!FindBuiltInKey(library, library_path, at, no_key)) {
        if (!allow_unverified) {
            error = no_key + ", and a table in it would serve nothing" + kAnyway;
            return false;
        }
        notes.push_back("warning: " + no_key);
    } else {
        const std::vector<unsigned char> key(library.begin() + static_cast<std::ptrdiff_t>(at),
                                             library.begin() +
                                                 static_cast<std::ptrdiff_t>(at + kPublicKeySize));
        const TableFit fit =
            CheckTableFit(table, table_path, key, "the built-in key of " + library_path, how);
        if (!fit.serves_some && !allow_unverified) {
            error = fit.message + kAnyway;
            return false;
        }
        if (IsDemoKey(key)) notes.push_back(DemoKeyWarning(library_path));
        notes.push_back(fit.serves_some ? fit.message : "warning: " + fit.message);
    }
    library.clear();
    library.shrink_to_fit();

    // What the library will read from the written file, before it replaces OUTPUT.
    const OutputCheck reads_back = [&](const std::string& written, std::string& why) {
        std::vector<unsigned char> got;
        std::string reason;
        if (EmbedSeamForTests().read_back(written, kind, got, reason) && got == table) return true;
        why = output_path + ": the written file does not read back as carrying exactly the table" +
              (reason.empty() ? "" : " (" + reason + ")") + "; OUTPUT is left as it was";
        return false;
    };
    return ReplaceFile(output_path, output, OutputKind::kLibrary, error, reads_back);
}

}  // namespace kxsign
