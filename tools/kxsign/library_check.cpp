#include "library_check.h"

#include <algorithm>

#include "keys.h"
#include "table_file.h"

namespace kxsign {

bool CheckLibrary(const std::string& public_path, const std::vector<unsigned char>& public_key,
                  const std::string& library_path, const std::vector<unsigned char>& bytes,
                  LibraryKind kind, std::vector<std::string>& report, const ThreadOptions& how,
                  std::string& error) {
    report.clear();
    std::vector<unsigned char> table;
    bool has_table = false;
    if (!ReadLibraryTable(library_path, bytes, kind, table, has_table, error)) return false;

    const std::string given = public_path + " (" + KeyFingerprint(public_key) + ")";
    const char* const demo = ", the published demo key keys/demo-public.der: anyone can sign "
                             "values it serves";
    std::size_t at = 0;
    std::string why;
    bool same = false;
    if (!FindBuiltInKey(bytes, library_path, at, why)) {
        report.push_back("key: " + why + "; it is checked here with " + given);
    } else {
        const unsigned char* built_in = bytes.data() + at;
        same = std::equal(public_key.begin(), public_key.end(), built_in);
        const std::string library_key = KeyFingerprint(built_in, kPublicKeySize);
        const bool is_demo = IsDemoKey(built_in, kPublicKeySize);
        report.push_back(
            same ? "key: " + given + " is the library's built-in key" + (is_demo ? demo : "")
                 : "key: " + given + " is NOT the library's built-in key " + library_key +
                       (is_demo ? demo : "") +
                       ": the library verifies with its own key, and serves nothing that is "
                       "signed only for " + public_path + "; the lines below are checked with " +
                       public_path);
    }
    if (!has_table) {
        report.push_back(library_path + " carries no profile table: it reads the signed "
                         "fallback file kxprofile_r.data beside its host executable instead "
                         "(kxsign check " + public_path + " kxprofile_r.data reports on it)");
        return same;
    }
    report.push_back(library_path + " carries a profile table of " + std::to_string(table.size()) +
                     " bytes:");
    std::vector<std::string> lines;
    const bool clean = CheckTable(table, public_key, lines, how);
    report.insert(report.end(), lines.begin(), lines.end());
    return same && clean;
}

}  // namespace kxsign
