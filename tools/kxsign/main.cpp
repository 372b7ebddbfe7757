// kxsign: makes keys, signed values and signed tables for kxprofile, puts a
// table into a built library, and explains what the library makes of a table.
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "embed_command.h"
#include "entry.h"
#include "entries.h"
#include "fallback_check.h"
#include "fallback_file.h"
#include "host_locale.h"
#include "keys.h"
#include "library_check.h"
#include "output_file.h"
#include "platform/platform.h"
#include "set_key.h"
#include "terminal.h"
#include "signer.h"
#include "table_file.h"
#include "utf.h"

namespace kxsign {
namespace {

// One row of the command table. ToolMain checks the argument count and the options against it, so
// run can index args up to min_args without testing.
struct Command {
    const char* name;
    const char* args;
    const char* help;
    int min_args;
    // A negative value means no upper limit, as for sign.
    int max_args;
    int (*run)(const std::vector<std::string>& args);
    unsigned options;  // which of the options below the command takes
};

constexpr unsigned kPassphraseFileOption = 1;  // --passphrase-file FILE
constexpr unsigned kNoPassphraseOption = 2;    // --no-passphrase
constexpr unsigned kThreadsOption = 4;         // --threads N
constexpr unsigned kCodePageOption = 8;         // --code-page N
constexpr unsigned kAllowUnverifiedOption = 16;  // --allow-unverified

struct Options {
    std::string passphrase_file;
    bool no_passphrase = false;
    unsigned threads = 0;  // 0: all hardware threads
    unsigned code_page = 0;  // 0: the locale's
    std::string code_page_text;
    bool allow_unverified = false;
};
// Filled by ToolMain before the command runs and read by the commands and their helpers. It is
// global because GivePassphrase has to match PassphraseSource, which has no parameter for options.
Options g_options;

// Returns the exit status 1, so a command can report and leave with one return statement.
int Fail(const std::string& message) {
    std::cerr << "kxsign: " << message << "\n";
    return 1;
}

constexpr std::size_t kMaxPassphrase = 1024;

// The first line of FILE, the passphrase for build machines.
bool ReadPassphraseFile(const std::string& file, Secret& out, std::string& error) {
    Secret bytes;
    // The limit covers the whole file, 4 * 1024 = 4096 bytes, so some text may follow the first
    // line.
    if (!ReadSecretFile(file, 4 * kMaxPassphrase, bytes, error)) return false;
    std::size_t n = 0;
    while (n < bytes.size() && bytes.data()[n] != '\n' && bytes.data()[n] != '\r') ++n;
    // n is the length of the first line: "abc\r\nxyz" gives 3, and a file without a line end
    // counts whole. A file that starts with a line end gives 0 and is refused.
    if (n == 0) {
        error = file + ": its first line, the passphrase, is empty";
        return false;
    }
    // Cuts the buffer down to the passphrase, without the line end.
    bytes.set_size(n);
    out.Swap(bytes);
    return true;
}

// The passphrase of an encrypted key: from --passphrase-file, otherwise
// asked on the terminal.
bool GivePassphrase(const std::string& path, Secret& out, std::string& error) {
    // A file named on the command line wins, so no prompt appears on an unattended run.
    if (!g_options.passphrase_file.empty()) {
        return ReadPassphraseFile(g_options.passphrase_file, out, error);
    }
    // The prompt fills a buffer of its own, so out is left alone when asking fails.
    Secret asked(kMaxPassphrase);
    if (!AskPassphrase("Passphrase for " + path + ": ", asked, error)) {
        error = path + ": the key is encrypted: " + error;
        return false;
    }
    out.Swap(asked);
    return true;
}

// The private key, freed and wiped when it goes out of scope.
class PrivateKey {
public:
    bool Load(const std::string& path, std::string& error) {
        // LoadPrivateKey calls GivePassphrase only for an encrypted key. When it fails it has
        // already freed what it imported, so loaded_ stays false and the destructor does not free
        // it again.
        loaded_ = LoadPrivateKey(path, GivePassphrase, key_, error);
        return loaded_;
    }
    ~PrivateKey() {
        // Freed before wiping, because rsa_free follows the pointers inside the struct. The wipe
        // runs even if loading failed.
        if (loaded_) rsa_free(&key_);
        zeromem(&key_, sizeof key_);
    }
    // The reference is good only while this object lives.
    rsa_key& get() { return key_; }

private:
    rsa_key key_{};
    bool loaded_ = false;
};

bool ReadText(const std::string& path, std::string& text, std::string& error) {
    // "-" stands for standard input, so a file of that name has to be given as ./-.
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
    // Asked before the passphrase, so nobody types one twice for files that would be refused.
    // GenerateKeyPair checks again, since the files may appear in the meantime.
    if (!KeyFilesAreNew(args[0], args[1], error)) return Fail(error);
    // Stays empty with --no-passphrase; a null pointer, not this empty value, then tells
    // GenerateKeyPair to write the key unencrypted.
    Secret passphrase;
    if (g_options.no_passphrase) {
        // An unprotected key, for unattended use.
    } else if (!g_options.passphrase_file.empty()) {
        if (!ReadPassphraseFile(g_options.passphrase_file, passphrase, error)) return Fail(error);
    } else {
        Secret first(kMaxPassphrase), second(kMaxPassphrase);
        if (!AskPassphrase("Passphrase for the new key " + args[0] + ": ", first, error) ||
            !AskPassphrase("The same passphrase again: ", second, error)) {
            // The error text is continued here with the other way out, the option.
            return Fail(error + ", or --no-passphrase for a key without one");
        }
        if (first.empty()) {
            return Fail("an empty passphrase protects nothing: type one, or give --no-passphrase");
        }
        // Sizes are compared first, so memcmp never reads past the shorter passphrase.
        if (first.size() != second.size() ||
            std::memcmp(first.data(), second.data(), first.size()) != 0) {
            return Fail("the two passphrases differ; nothing was written");
        }
        passphrase.Swap(first);
    }
    if (!GenerateKeyPair(args[0], args[1], g_options.no_passphrase ? nullptr : &passphrase,
                         error)) {
        return Fail(error);
    }
    // This goes to standard error, like the other status messages; standard output is kept for
    // results such as signatures and reports.
    std::cerr << "kxsign: wrote the private key " << args[0]
              << (g_options.no_passphrase ? " (not encrypted" : " (encrypted with the passphrase")
              << "; keep it secret) and the public key " << args[1]
              << " (build libraries with -DKXPROFILE_PUBLIC_KEY=" << args[1] << ")\n";
    return 0;
}

// On a terminal, signing or checking that runs past about a second shows on
// standard error how far it is; elsewhere nothing of it is shown.
SigningOptions Signing(const char* done_what = "signed", const char* items = "lines") {
    SigningOptions how;
    how.threads = g_options.threads;
    // Without a terminal, progress stays an empty function and only the thread count is passed on.
    if (!StderrIsTerminal()) return how;
    const auto start = std::chrono::steady_clock::now();
    // The callback is kept in a copyable function object. With shared ownership its copies all see
    // the same flag, and the flag outlives this function.
    auto shown = std::make_shared<bool>(false);
    // done_what and items are captured as pointers, so callers have to pass strings that outlive
    // the signing; the calls here pass literals.
    how.progress = [start, shown, done_what, items](std::size_t done, std::size_t total) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Nothing is shown in the first second, nor when the first report due is also the last. A
        // job done in 0.4 seconds prints nothing; one that reports at 1.2 seconds and again at its
        // end prints both times.
        if (!*shown && (seconds < 1.0 || done == total)) return;
        *shown = true;
        // The carriage return writes over the previous report on the same line. The first report
        // comes after at least one second, so the rate is not divided by zero.
        std::fprintf(stderr, "\rkxsign: %s %zu of %zu %s (%.0f a second)", done_what, done,
                     total, items, static_cast<double>(done) / seconds);
        // Ends the line that was being rewritten, so later messages start on a new one.
        if (done == total) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    return how;
}

// Signs the values in order and prints "VALUE,SIGNATURE" for each, up to the
// first that cannot be signed, which fails the command.
int SignAndPrint(rsa_key& key, const std::vector<std::string>& values_utf8) {
    std::vector<std::u16string> values;
    std::string refusal;
    for (const std::string& text : values_utf8) {
        std::u16string value;
        if (!Utf8ToUtf16(text, value)) {
            refusal = "value is not valid UTF-8";
        } else if (value.empty()) {
            refusal = "cannot sign an empty value: it never verifies";
        } else if (value.find(u'\0') != std::u16string::npos) {
            refusal = "value holds U+0000";
        }
        if (!refusal.empty()) break;
        values.push_back(std::move(value));
    }
    const std::vector<std::u16string_view> views(values.begin(), values.end());
    std::vector<std::string> signatures;
    std::size_t failed = views.size();
    const bool all = SignValues(key, views, Signing(), signatures, failed);
    // A failure stops the signing: the lines up to the first value left
    // unsigned are printed.
    for (std::size_t i = 0; i < failed && !signatures[i].empty(); ++i) {
        std::cout << values_utf8[i] << "," << signatures[i] << "\n";
    }
    std::cout.flush();
    if (!all) return Fail("signing failed");
    return refusal.empty() ? 0 : Fail(refusal);
}

int Sign(const std::vector<std::string>& args) {
    PrivateKey key;
    std::string error;
    if (!key.Load(args[0], error)) return Fail(error);
    // Values on the command line take precedence; standard input is then not read at all.
    if (args.size() > 1) return SignAndPrint(key.get(), {args.begin() + 1, args.end()});
    // Typed values are answered line by line; piped ones signed all at once.
    const bool typed = StdinIsTerminal();
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(std::cin, line)) {
        // getline drops only the line feed; the carriage return of a CRLF line would otherwise be
        // signed as part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (typed) {
            // A refused line ends the session with status 1. An empty line is such a case, as
            // SignAndPrint refuses empty values.
            if (SignAndPrint(key.get(), lines) != 0) return 1;
            lines.clear();
        }
    }
    // For piped input this signs the whole batch, which lets the threads share the work. After
    // typed input the list is empty here and no line is printed.
    return SignAndPrint(key.get(), lines);
}

using Builder = bool (*)(const std::vector<Entry>&, rsa_key&, std::vector<unsigned char>&,
                        std::string&, const SigningOptions&);

// Signs the entries of INPUT (args[1]) with PRIVATE (args[0]) into OUTPUT
// (args[2]), laid out by `build`.
int SignEntries(const std::vector<std::string>& args, Builder build) {
    std::string text, error;
    // The input is read and parsed before the key is loaded, so a mistake in it shows up before
    // anyone is asked for a passphrase.
    if (!ReadText(args[1], text, error)) return Fail(error);
    std::vector<Entry> entries;
    if (!ReadEntries(text, entries, error)) return Fail(args[1] + ": " + error);
    if (entries.empty()) return Fail(args[1] + ": no entries");
    PrivateKey key;
    if (!key.Load(args[0], error)) return Fail(error);
    std::vector<unsigned char> out;
    // The whole output is built in memory first; if an entry is refused, OUTPUT has not been
    // touched.
    if (!build(entries, key.get(), out, error, Signing())) return Fail(args[1] + ": " + error);
    if (!ReplaceFile(args[2], out, OutputKind::kData, error)) return Fail(error);
    std::cerr << "kxsign: wrote " << entries.size() << " signed entries to " << args[2] << "\n";
    return 0;
}

// The table and the fallback file differ only in the builder; reading, key loading and replacing
// are shared.
int Table(const std::vector<std::string>& args) { return SignEntries(args, BuildTable); }

int Ini(const std::vector<std::string>& args) { return SignEntries(args, BuildFallbackFile); }

void Note(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) std::cerr << "kxsign: " << note << "\n";
}

int Embed(const std::vector<std::string>& args) {
    std::vector<std::string> notes;
    std::string error;
    if (!EmbedTableFile(args[0], args[1], args[2], g_options.allow_unverified,
                        Signing("checked", "signatures"), notes, error)) {
        return Fail(error);
    }
    Note(notes);
    return 0;
}

int SetKey(const std::vector<std::string>& args) {
    std::vector<std::string> notes;
    std::string error;
    if (!SetKeyFile(args[0], args[1], args[2], Signing("checked", "signatures"), notes, error)) {
        return Fail(error);
    }
    Note(notes);
    return 0;
}

int Check(const std::vector<std::string>& args) {
    std::vector<unsigned char> public_key, file;
    std::string error;
    if (!g_options.code_page_text.empty()) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(g_options.code_page_text.c_str(), &end, 10);
        kx::platform::AnsiCodePage page{};
        if (*end != '\0' || number == 0 || number > 65535 ||
            !kx::platform::AnsiCodePageNumbered(static_cast<unsigned>(number), page)) {
            return Fail("--code-page " + g_options.code_page_text +
                        ": not a code page kxsign can read here; give one of 1252, 1251, 932, "
                        "936, 65001 (UTF-8) or 20127 (US-ASCII, the C locale)");
        }
        g_options.code_page = static_cast<unsigned>(number);
    }
    if (!LoadPublicKey(args[0], public_key, error)) return Fail(error);
    if (!ReadFileBytes(args[1], file, error)) return Fail(error);
    std::vector<std::string> report;
    bool clean = false;
    const LibraryKind kind = KindOfLibrary(file);
    if (kind != LibraryKind::kNotLibrary) {
        clean = CheckLibrary(args[0], public_key, args[1], file, kind, report,
                             Signing("checked", "signatures"), error);
        if (!error.empty()) return Fail(error);
    } else if (LooksLikeFallbackFile(file)) {
        // A fallback file without a byte-order mark is read in the code page of
        // the locale the environment gives, as a host that sets it reads it.
        if (!TakeLocaleFromEnvironment()) {
            std::cerr << "kxsign: note: the locale the environment names cannot be set (nor can "
                         "a host set it); the C locale applies\n";
        }
        clean = CheckFallbackFile(args[1], public_key, report, Signing("checked", "keys"),
                                  g_options.code_page);
    } else {
        clean = CheckTable(file, public_key, report, Signing("checked", "signatures"));
    }
    for (const std::string& line : report) std::cout << line << "\n";
    return clean ? 0 : 1;
}

const Command kCommands[] = {
    {"keygen", "[--no-passphrase | --passphrase-file FILE] PRIVATE PUBLIC",
     "Makes a 1024-bit RSA key pair (e = 65537). PRIVATE gets the private key\n"
     "(mode 0600; on Windows a DACL that lets its owner alone in), encrypted\n"
     "with a passphrase asked twice on the terminal (on Windows the console),\n"
     "or taken from the first line of FILE: encrypted PKCS#8 PEM (PBES2, PBKDF2 with\n"
     "HMAC-SHA-256 and 600,000 iterations, AES-256-CBC), as openssl pkey reads\n"
     "it. --no-passphrase writes it unencrypted (PKCS#1 DER), for unattended use.\n"
     "PUBLIC gets the 140-byte public key a library is built with. Existing files\n"
     "are never replaced. Keep PRIVATE secret.\n"
     "\n"
     "Every command that reads a private key reads PKCS#1, PKCS#8 and encrypted\n"
     "PKCS#8 (PBES2 with PBKDF2 and AES-CBC), DER or PEM, and asks for the\n"
     "passphrase of an encrypted one on the terminal, or takes it from the first\n"
     "line of the file given with --passphrase-file FILE.\n"
     "\n"
     "sign, table and ini sign, and check verifies, on every hardware thread, or on\n"
     "N with --threads N, and write exactly what one thread writes. On a terminal,\n"
     "work that takes longer than about a second shows its progress on standard\n"
     "error.",
     2, 2, Keygen, kPassphraseFileOption | kNoPassphraseOption},
    {"sign", "[--passphrase-file FILE] [--threads N] PRIVATE [VALUE...]",
     "Prints \"VALUE,SIGNATURE\" for each VALUE, or for each line of standard\n"
     "input when no VALUE is given. Values are UTF-8; the signature covers their\n"
     "UTF-16LE code units. An encrypted PRIVATE's passphrase is asked on the\n"
     "terminal, or read from the first line of FILE.",
     1, -1, Sign, kPassphraseFileOption | kThreadsOption},
    {"table", "[--passphrase-file FILE] [--threads N] PRIVATE INPUT OUTPUT",
     "Writes the signed profile table for INPUT (UTF-8 \"key=value\" lines; blank\n"
     "lines and lines starting with # are ignored; - reads standard input) to\n"
     "OUTPUT: UTF-16LE \"key=value,SIGNATURE\" lines with CRLF ends. Refuses, with\n"
     "its line number, any entry the library would not hand back as written.\n"
     "\n"
     "OUTPUT (here and for ini and embed) is replaced whole or not at all: written\n"
     "to a temporary file beside it, synced, then renamed over it. It keeps the\n"
     "mode of the file it replaces; a new one gets 0666 (a library 0777) less the\n"
     "umask. On Windows it is moved over OUTPUT with MoveFileExW (write-through)\n"
     "and has the rights its folder passes on; there are no modes to keep. When\n"
     "OUTPUT is a symbolic link, the file it points to is written and the link\n"
     "stays; a link that points nowhere is refused, and so is another user's link\n"
     "in a sticky world-writable folder such as /tmp (on Windows, a link or\n"
     "junction the user does not own), wherever it is on the way.",
     3, 3, Table, kPassphraseFileOption | kThreadsOption},
    {"ini", "[--passphrase-file FILE] [--threads N] PRIVATE INPUT OUTPUT",
     "Writes the signed fallback profile file for INPUT (the same \"key=value\"\n"
     "lines as for table) to OUTPUT: UTF-16LE with a byte-order mark, section\n"
     "[kxprofile_r], \"key=value,SIGNATURE\" lines. A library without a table\n"
     "reads it as kxprofile_r.data beside its host executable.",
     3, 3, Ini, kPassphraseFileOption | kThreadsOption},
    {"embed", "[--allow-unverified] [--threads N] TABLE LIBRARY OUTPUT",
     "Writes a copy of LIBRARY (a Linux .so or a Windows DLL) to OUTPUT carrying\n"
     "TABLE as its profile table, replacing any table it had. OUTPUT may be\n"
     "LIBRARY itself. A DLL must be embedded into before it is code-signed (and\n"
     "signed again after). The written file is read back as the library reads\n"
     "it and kept only when it carries exactly TABLE; OUTPUT is written as for\n"
     "table (a link is written through).\n"
     "\n"
     "TABLE is checked with LIBRARY's built-in key first: when no line of it\n"
     "verifies, or LIBRARY holds no built-in key, nothing is written, unless\n"
     "--allow-unverified is given. Otherwise it says how many entries the\n"
     "library serves, and warns when LIBRARY carries the published demo key.",
     3, 3, Embed, kAllowUnverifiedOption | kThreadsOption},
    {"set-key", "[--threads N] PUBLIC LIBRARY OUTPUT",
     "Writes a copy of LIBRARY (a Linux .so or a Windows DLL, 32 or 64 bits) to\n"
     "OUTPUT with the public key PUBLIC built in, in place of the key it was\n"
     "built with, so that a prebuilt library serves values signed with your\n"
     "own key. LIBRARY must hold exactly one built-in key; an Authenticode-\n"
     "signed DLL is refused (set the key before signing, and sign again after).\n"
     "The written file is read back and kept only when it holds PUBLIC; OUTPUT\n"
     "is written as for embed. A table LIBRARY carries that does not verify\n"
     "with PUBLIC is served no more: embed one signed with its private key.\n"
     "A library is only as trustworthy as its file: whoever can change the file\n"
     "can change its key.",
     3, 3, SetKey, kThreadsOption},
    {"check", "[--threads N] [--code-page N] PUBLIC FILE",
     "Prints, for each line of FILE, what a library built with the public key\n"
     "PUBLIC does with it: for a profile table, stored under which key or\n"
     "skipped and why; for a fallback file (an INI file, as kxsign ini writes),\n"
     "which value each key serves or why it serves none, read as the library\n"
     "reads it, after a line that says how the file was decoded. For a built\n"
     "library (a .so or a DLL), first whether PUBLIC is its built-in key (and\n"
     "whether that is the demo key), then the table it carries, read as the\n"
     "library reads it, or that it has none and reads kxprofile_r.data beside\n"
     "its host instead.\n"
     "\n"
     "A fallback file without a byte-order mark is read in a host's code page:\n"
     "on Linux the character set of the locale the environment gives (LC_ALL,\n"
     "LC_CTYPE, LANG), as in a host that calls setlocale(LC_ALL, \"\"), on\n"
     "Windows the system's ANSI code page. --code-page N reads it as a host with\n"
     "code page N does: 1252, 1251, 932, 936, 65001 (UTF-8), 20127 (US-ASCII, a\n"
     "Linux host that sets no locale), or another Windows ANSI code page where\n"
     "the system converts it. A line that fails only because the file is in\n"
     "another of these code pages is said to be so. Exits with 0 when every\n"
     "line is used (and PUBLIC is the library's key), 1 otherwise.",
     2, 2, Check, kThreadsOption | kCodePageOption},
};

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kxsign COMMAND ARGS...\n"
                 "       kxsign --help | --version\n\n"
                 "Makes keys, signs profile tables and fallback files for kxprofile, puts a\n"
                 "table into a built library, and explains line by line what a library does\n"
                 "with a table or a fallback file. kxsign COMMAND --help describes COMMAND.\n\n");
    for (const Command& c : kCommands) std::fprintf(to, "  kxsign %s %s\n", c.name, c.args);
}

}  // namespace
}  // namespace kxsign

int ToolMain(int argc, char** argv) {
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
    if (name == "--version") {
        std::printf("kxsign (kxprofile) %s\n", KXPROFILE_VERSION);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (name != c.name) continue;
        std::vector<std::string> args;
        bool bad_option = false;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                std::printf("usage: kxsign %s %s\n\n%s\n", c.name, c.args, c.help);
                return 0;
            }
            if ((c.options & kPassphraseFileOption) != 0 && a == "--passphrase-file") {
                if (i + 1 >= argc || !g_options.passphrase_file.empty()) bad_option = true;
                if (i + 1 < argc) g_options.passphrase_file = argv[++i];
            } else if ((c.options & kAllowUnverifiedOption) != 0 && a == "--allow-unverified") {
                g_options.allow_unverified = true;
            } else if ((c.options & kNoPassphraseOption) != 0 && a == "--no-passphrase") {
                g_options.no_passphrase = true;
            } else if ((c.options & kThreadsOption) != 0 && a == "--threads") {
                const char* n = i + 1 < argc ? argv[++i] : "";
                char* end = nullptr;
                const unsigned long threads = std::strtoul(n, &end, 10);
                if (*n == '\0' || *end != '\0' || threads == 0 || threads > 1024) bad_option = true;
                g_options.threads = static_cast<unsigned>(threads);
            } else if ((c.options & kCodePageOption) != 0 && a == "--code-page") {
                if (i + 1 >= argc || !g_options.code_page_text.empty()) bad_option = true;
                if (i + 1 < argc) g_options.code_page_text = argv[++i];
                if (g_options.code_page_text.empty()) bad_option = true;
            } else {
                args.push_back(a);
            }
        }
        if (g_options.no_passphrase && !g_options.passphrase_file.empty()) bad_option = true;
        const int count = static_cast<int>(args.size());
        if (bad_option || count < c.min_args || (c.max_args >= 0 && count > c.max_args)) {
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
