// kxtablecheck PUBLIC TABLE: the build's check that a library built with
// PUBLIC serves something of the TABLE it is to carry, with kxsign embed's
// message when it would serve nothing. Exits with 1 then.
#include <cstdio>
#include <string>
#include <vector>

#include "entry.h"
#include "keys.h"
#include "signer.h"
#include "table_key_check.h"

int ToolMain(int argc, char** argv) {
    using namespace kxsign;
    if (argc != 3) {
        std::fprintf(stderr, "usage: kxtablecheck PUBLIC TABLE\n");
        return 1;
    }
    PrepareCrypto();
    std::vector<unsigned char> key, table;
    std::string error;
    if (!LoadPublicKey(argv[1], key, error) || !ReadFileBytes(argv[2], table, error)) {
        std::fprintf(stderr, "kxsign: %s\n", error.c_str());
        return 1;
    }
    const TableFit fit = CheckTableFit(
        table, argv[2], key, std::string("the key -DKXPROFILE_PUBLIC_KEY=") + argv[1], {},
        "build with the public key it is signed for");
    if (!fit.serves_some || fit.skipped > 0) std::fprintf(stderr, "kxsign: %s\n", fit.message.c_str());
    return fit.serves_some ? 0 : 1;
}
