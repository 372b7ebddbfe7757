// The command line as Windows gives it, UTF-16, made UTF-8; standard streams
// in binary mode, so that output is the same bytes as on other systems.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entry.h"
#include "utf.h"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::wstring wide(argv[i]);
        const std::u16string units(wide.begin(), wide.end());
        std::string utf8 = kxsign::Utf16ToUtf8(units);
        std::u16string again;
        if (!kxsign::Utf8ToUtf16(utf8, again) || again != units) {
            std::fprintf(stderr, "argument %d holds a lone UTF-16 surrogate\n", i);
            return 1;
        }
        args.push_back(std::move(utf8));
    }
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    return ToolMain(argc, pointers.data());
}
