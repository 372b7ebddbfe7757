// kxsign: makes keys, signed values and signed tables for kxprofile, puts a
// table into a built library, and explains what the library makes of a table.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "elf_embed.h"
#include "entries.h"
#include "fallback_check.h"
#include "fallback_file.h"
#include "keys.h"
#include "output_file.h"
#include "pe_embed.h"
#include "platform/elf_resource.h"
#include "signer.h"
#include "table_file.h"
#include "utf.h"

namespace kxsign {
namespace {

struct Command {
    const char* name;
    const char* args;
    const char* help;
    int min_args;
    int max_args;
    int (*run)(const std::vector<std::string>& args);
};

int Fail(const std::string& message) {
    std::cerr << "kxsign: " << message << "\n";
    return 1;
}

// The private key, freed and wiped when it goes out of scope.
class PrivateKey {
public:
    bool Load(const std::string& path, std::string& error) {
        loaded_ = LoadPrivateKey(path, key_, error);
        return loaded_;
    }
    ~PrivateKey() {
        if (loaded_) rsa_free(&key_);
        zeromem(&key_, sizeof key_);
    }
    rsa_key& get() { return key_; }

private:
    rsa_key key_{};
    bool loaded_ = false;
};

bool ReadText(const std::string& path, std::string& text, std::string& error) {
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(path, bytes, error)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

int Keygen(const std::vector<std::string>& args) {
    std::string error;
    if (!GenerateKeyPair(args[0], args[1], error)) return Fail(error);
    std::cerr << "kxsign: wrote the private key " << args[0]
              << " (keep it secret) and the public key " << args[1]
              << " (build libraries with -DKXPROFILE_PUBLIC_KEY=" << args[1] << ")\n";
    return 0;
}

int SignOne(rsa_key& key, const std::string& value_utf8) {
    std::u16string value;
    if (!Utf8ToUtf16(value_utf8, value)) return Fail("value is not valid UTF-8");
    if (value.empty()) return Fail("cannot sign an empty value: it never verifies");
    if (value.find(u'\0') != std::u16string::npos) return Fail("value holds U+0000");
    const std::string signature = SignValue(key, value);
    if (signature.empty()) return Fail("signing failed");
    std::cout << value_utf8 << "," << signature << "\n";
    return 0;
}

int Sign(const std::vector<std::string>& args) {
    PrivateKey key;
    std::string error;
    if (!key.Load(args[0], error)) return Fail(error);
    if (args.size() > 1) {
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (SignOne(key.get(), args[i]) != 0) return 1;
        }
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (SignOne(key.get(), line) != 0) return 1;
    }
    return 0;
}

using Builder = bool (*)(const std::vector<Entry>&, rsa_key&, std::vector<unsigned char>&,
                        std::string&);

// Signs the entries of INPUT (args[1]) with PRIVATE (args[0]) into OUTPUT
// (args[2]), laid out by `build`.
int SignEntries(const std::vector<std::string>& args, Builder build) {
    std::string text, error;
    if (!ReadText(args[1], text, error)) return Fail(error);
    std::vector<Entry> entries;
    if (!ReadEntries(text, entries, error)) return Fail(args[1] + ": " + error);
    if (entries.empty()) return Fail(args[1] + ": no entries");
    PrivateKey key;
    if (!key.Load(args[0], error)) return Fail(error);
    std::vector<unsigned char> out;
    if (!build(entries, key.get(), out, error)) return Fail(args[1] + ": " + error);
    if (!ReplaceFile(args[2], out, OutputKind::kData, error)) return Fail(error);
    std::cerr << "kxsign: wrote " << entries.size() << " signed entries to " << args[2] << "\n";
    return 0;
}

int Table(const std::vector<std::string>& args) { return SignEntries(args, BuildTable); }

int Ini(const std::vector<std::string>& args) { return SignEntries(args, BuildFallbackFile); }

int Embed(const std::vector<std::string>& args) {
    std::vector<unsigned char> table, library, output;
    std::string error;
    if (!ReadFileBytes(args[0], table, error) || !ReadFileBytes(args[1], library, error)) {
        return Fail(error);
    }
    if (table.empty()) return Fail(args[0] + ": empty table");
    // A Windows DLL carries the table as the resource KXDATA 2012, a Linux
    // library as the section the library reads from its own file.
    const bool pe = LooksLikePe(library);
    const std::string section = kx::platform::ElfResourceSectionName(u"KXDATA", 2012);
    const bool embedded = pe ? EmbedPeResource(library, u"KXDATA", 2012, table, output, error)
                             : EmbedElfSection(library, section, table, output, error);
    if (!embedded) return Fail(args[1] + ": " + error);
    library.clear();
    library.shrink_to_fit();
    // What the library will read from the written file, before it replaces OUTPUT.
    const OutputCheck reads_back = [&](const std::string& written, std::string& why) {
        std::vector<unsigned char> got, image;
        std::string reason;
        const bool read = pe ? ReadFileBytes(written, image, reason) &&
                                   ReadPeResource(image, u"KXDATA", 2012, got, reason)
                             : ReadElfSectionFile(written, section, got);
        if (read && got == table) return true;
        why = args[2] + ": the written file does not read back as carrying exactly the table" +
              (reason.empty() ? "" : " (" + reason + ")") + "; OUTPUT is left as it was";
        return false;
    };
    if (!ReplaceFile(args[2], output, OutputKind::kLibrary, error, reads_back)) return Fail(error);
    return 0;
}

int Check(const std::vector<std::string>& args) {
    std::vector<unsigned char> public_key, table;
    std::string error;
    if (!LoadPublicKey(args[0], public_key, error)) return Fail(error);
    if (!ReadFileBytes(args[1], table, error)) return Fail(error);
    std::vector<std::string> report;
    const bool clean = LooksLikeFallbackFile(table)
                           ? CheckFallbackFile(args[1], public_key, report)
                           : CheckTable(table, public_key, report);
    for (const std::string& line : report) std::cout << line << "\n";
    return clean ? 0 : 1;
}

const Command kCommands[] = {
    {"keygen", "PRIVATE PUBLIC",
     "Makes a 1024-bit RSA key pair (e = 65537). PRIVATE gets the private key\n"
     "(PKCS#1 DER, mode 0600), PUBLIC the 140-byte public key a library is built\n"
     "with. Existing files are never replaced. Keep PRIVATE secret.",
     2, 2, Keygen},
    {"sign", "PRIVATE [VALUE...]",
     "Prints \"VALUE,SIGNATURE\" for each VALUE, or for each line of standard\n"
     "input when no VALUE is given. Values are UTF-8; the signature covers their\n"
     "UTF-16LE code units.",
     1, -1, Sign},
    {"table", "PRIVATE INPUT OUTPUT",
     "Writes the signed profile table for INPUT (UTF-8 \"key=value\" lines; blank\n"
     "lines and lines starting with # are ignored; - reads standard input) to\n"
     "OUTPUT: UTF-16LE \"key=value,SIGNATURE\" lines with CRLF ends. Refuses, with\n"
     "its line number, any entry the library would not hand back as written.",
     3, 3, Table},
    {"ini", "PRIVATE INPUT OUTPUT",
     "Writes the signed fallback profile file for INPUT (the same \"key=value\"\n"
     "lines as for table) to OUTPUT: UTF-16LE with a byte-order mark, section\n"
     "[kxprofile_r], \"key=value,SIGNATURE\" lines. A library without a table\n"
     "reads it as kxprofile_r.data beside its host executable.",
     3, 3, Ini},
    {"embed", "TABLE LIBRARY OUTPUT",
     "Writes a copy of LIBRARY (a Linux .so or a Windows DLL) to OUTPUT carrying\n"
     "TABLE as its profile table, replacing any table it had. OUTPUT may be\n"
     "LIBRARY itself. A DLL must be embedded into before it is code-signed.",
     3, 3, Embed},
    {"check", "PUBLIC FILE",
     "Prints, for each line of FILE, what a library built with the public key\n"
     "PUBLIC does with it: for a profile table, stored under which key or\n"
     "skipped and why; for a fallback file (an INI file, as kxsign ini writes),\n"
     "which value each key serves or why it serves none, read as the library\n"
     "reads it. The locale's code page applies to fallback files without a\n"
     "byte-order mark. Exits with 0 when every line is used, 1 otherwise.",
     2, 2, Check},
};

void Usage(std::FILE* to) {
    std::fprintf(to, "usage: kxsign COMMAND ARGS...   (kxsign COMMAND --help for more)\n");
    for (const Command& c : kCommands) std::fprintf(to, "  kxsign %s %s\n", c.name, c.args);
}

}  // namespace
}  // namespace kxsign

int main(int argc, char** argv) {
    using namespace kxsign;
    if (argc < 2) {
        Usage(stderr);
        return 1;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        Usage(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (name != c.name) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                std::printf("usage: kxsign %s %s\n\n%s\n", c.name, c.args, c.help);
                return 0;
            }
        }
        const int count = static_cast<int>(args.size());
        if (count < c.min_args || (c.max_args >= 0 && count > c.max_args)) {
            std::fprintf(stderr, "usage: kxsign %s %s\n", c.name, c.args);
            return 1;
        }
        PrepareCrypto();
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }
    std::fprintf(stderr, "kxsign: unknown command \"%s\"\n", name.c_str());
    Usage(stderr);
    return 1;
}
