#include "table_key_check.h"

#include "library_key.h"
#include "table_file.h"

namespace kxsign {

TableFit CheckTableFit(const std::vector<unsigned char>& table, const std::string& table_name,
                       const std::vector<unsigned char>& key, const std::string& key_owner,
                       const ThreadOptions& how, const std::string& remedy) {
    TableFit fit;
    std::vector<std::string> report;
    TableCounts counts;
    CheckTable(table, key, report, how, &counts);
    fit.stored = counts.stored;
    fit.skipped = counts.skipped;
    fit.serves_some = counts.stored > 0;
    const std::string fingerprint = KeyFingerprint(key);
    if (!fit.serves_some) {
        std::string signed_with;
        if (!IsDemoKey(key)) {
            TableCounts demo;
            CheckTable(table, DemoKey(), report, how, &demo);
            if (demo.stored > 0) {
                signed_with = " (it is signed with the published demo key " +
                              KeyFingerprint(DemoKey()) + ")";
            }
        }
        fit.message = table_name + ": no line verifies with " + key_owner + " " + fingerprint +
                      signed_with +
                      ", so the library would serve nothing from it: sign the table with the "
                      "private key of " + fingerprint + ", or " + remedy;
        return fit;
    }
    if (fit.skipped == 0) {
        fit.message = "the library serves all " + std::to_string(fit.stored) + " entries of " +
                      table_name + " (" + key_owner + " " + fingerprint + ")";
    } else {
        fit.message = "the library serves " + std::to_string(fit.stored) + " entries of " +
                      table_name + " and skips " + std::to_string(fit.skipped) +
                      " lines (kxsign check PUBLIC " + table_name + " says why)";
    }
    return fit;
}

std::string DemoKeyWarning(const std::string& library_name) {
    return "warning: " + library_name + " carries the published demo key " +
           KeyFingerprint(DemoKey()) +
           ": anyone can sign values it serves (kxsign set-key gives it your own key)";
}

}  // namespace kxsign
