// kxquery: a small host program that loads kxprofile and queries it, for
// people trying a library out and for scripts.
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_os.h"
#include "kxprofile.h"
#include "utf.h"

namespace {

using WideFn = int32_t(KXPROFILE_API*)(const KxChar16*, KxChar16*, int32_t);
using NarrowFn = int32_t(KXPROFILE_API*)(const char*, char*, int32_t);

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kxquery [--library PATH] [--ansi] [--hex] profile KEY...\n"
                 "       kxquery [--library PATH] [--ansi] [--hex] version APP...\n"
                 "       kxquery --help | --version\n\n"
                 "Loads the kxprofile library (by default the one beside kxquery, in\n"
                 "../lib, or in the library folder of the install kxquery came with) and\n"
                 "prints, for each KEY or APP, a line \"NAME<TAB>RESULT<TAB>TEXT\":\n"
                 "the profile value or version text the library hands out and its result\n"
                 "(2 x UTF-16 code units; 0 for nothing; -1 for a missing application name).\n"
                 "Data files are looked for beside the executable of the host, here kxquery.\n"
                 "An argument that cannot be asked (not in the code page, or not UTF-8) gets\n"
                 "a line of its own on standard error instead, the others are still asked,\n"
                 "and kxquery then exits with 1.\n\n"
                 "  --library PATH  the library file to load\n"
                 "  --ansi          call the narrow forms: arguments and text in the code page\n"
                 "                  of the current locale (LC_ALL, LC_CTYPE, LANG; on Windows\n"
                 "                  the ANSI code page)\n"
                 "  --hex           show the text as code units (bytes with --ansi) in hex\n"
                 "  --help          show this help and exit\n"
                 "  --version       show the version of kxquery and exit\n");
}

// One line on standard error, after what standard output holds so far.
void Complain(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "kxquery: %s\n", line.c_str());
}

std::string Show(std::u16string_view text, bool hex) {
    return hex ? kxsign::HexUnits(text, ' ') : kxsign::Utf16ToUtf8(text);
}

std::string Show(std::string_view bytes, bool hex) {
    return hex ? kxsign::HexBytes(bytes, ' ') : std::string(bytes);
}

// Asks for the size first: a text is handed out whole or not at all.
template <typename Char, typename Fn, typename Arg>
int32_t Fetch(Fn fn, Arg arg, std::basic_string<Char>& text) {
    int32_t result = fn(arg, nullptr, 0);
    if (result <= 0) return result;
    // Narrow text may take up to 4 bytes a code unit (GB18030).
    const std::size_t room = static_cast<std::size_t>(result) / 2 * (sizeof(Char) == 1 ? 4 : 1) + 1;
    std::vector<Char> buffer(room, Char(0));
    result = fn(arg, buffer.data(),
                static_cast<int32_t>(buffer.size()));
    text = buffer.data();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = kxquery::Arguments(argc, argv);
    const std::size_t count = args.size();
    kxquery::PrepareOutput();
    std::string library_path;
    bool hex = false;
    bool ansi = false;
    std::size_t i = 1;
    for (; i < count && !args[i].empty() && args[i][0] == '-'; ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return 0;
        } else if (option == "--version") {
            std::printf("kxquery (kxprofile) %s\n", KXPROFILE_VERSION);
            return 0;
        } else if (option == "--library" && i + 1 < count) {
            library_path = args[++i];
        } else if (option == "--hex") {
            hex = true;
        } else if (option == "--ansi") {
            ansi = true;
        } else if (option == "--library") {
            Complain("--library needs the PATH of the library file");
            return 1;
        } else {
            Complain("unknown option " + option + "; kxquery --help lists the options");
            return 1;
        }
    }
    const bool profile = i < count && args[i] == "profile";
    const bool version = i < count && args[i] == "version";
    if (i + 1 >= count || (!profile && !version)) {
        Complain(i >= count || profile || version
                     ? "nothing to ask: give profile KEY... or version APP... (kxquery --help)"
                     : "unknown query \"" + args[i] + "\": give profile KEY... or version APP...");
        return 1;
    }
    // The narrow forms use the code page of the locale the user has chosen.
    setlocale(LC_ALL, "");
    std::string tried;
    void* library = kxquery::LoadKxprofile(library_path, tried);
    if (library == nullptr) {
        Complain("cannot load the library: " + tried +
                 (library_path.empty() ? "; give its path with --library PATH"
                                       : "; check the PATH given with --library"));
        return 1;
    }
    const char* name = profile ? (ansi ? "KxProfileGetA" : "KxProfileGetW")
                               : (ansi ? "KxVerGetA" : "KxVerGetW");
    void* symbol = kxquery::FindQuery(library, name);
    if (symbol == nullptr) {
        Complain(std::string("the library has no ") + name +
                 "; is it a kxprofile library? (--library PATH)");
        return 1;
    }
    int status = 0;
    for (++i; i < count; ++i) {
        const std::string& arg = args[i];
        int32_t result = 0;
        std::string shown;
        if (ansi) {
            std::string narrow;
            if (!kxquery::NarrowArgument(arg, narrow)) {
                Complain(arg + ": not in " + kxquery::NarrowCodePage() +
                         ", so the narrow forms cannot be asked for it; leave out --ansi");
                status = 1;
                continue;
            }
            std::string text;
            result = Fetch<char>(reinterpret_cast<NarrowFn>(symbol), narrow.c_str(), text);
            shown = Show(std::string_view(text), hex);
        } else {
            std::u16string key;
            if (!kxsign::Utf8ToUtf16(arg, key)) {
                Complain(arg + ": not valid UTF-8, so the wide forms cannot be asked for it");
                status = 1;
                continue;
            }
            std::basic_string<KxChar16> text;
            result = Fetch<KxChar16>(reinterpret_cast<WideFn>(symbol),
                                     reinterpret_cast<const KxChar16*>(key.c_str()), text);
            shown = Show(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()),
                                             text.size()),
                         hex);
        }
        std::printf("%s\t%d\t%s\n", arg.c_str(), static_cast<int>(result), shown.c_str());
    }
    return status;
}
