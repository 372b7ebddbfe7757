// What the library needs from the operating system, in its own words.
// Exactly one implementation is compiled: posix*.cpp or win32*.cpp.
#ifndef KXPROFILE_PLATFORM_H
#define KXPROFILE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::platform {

// Identifies the library's own loaded module.
using ModuleHandle = const void*;

// The library's own module, as the platform layer recorded it when the
// library was loaded; null when it recorded none.
ModuleHandle OwnModule();

// The guards that RunOnce knows; each runs its function once per process.
enum class Once { ProfileSetup, HostDirectory, Count };

// Runs fn the first time it is called for `guard`; callers that arrive
// while fn runs wait until it has returned. fn must not throw.
void RunOnce(Once guard, void (*fn)());

enum class Resource {
    kFound,       // its bytes are in `out` (an empty resource gives none)
    kMissing,     // the module carries no such resource
    kUnreadable,  // the module's resources cannot be read: what it carries is unknown
};

// A resource's bytes: where the platform keeps them (`view`: in the
// module's image on Windows), or in the module's file, read a piece at a
// time through a descriptor of its own (`file`: on Linux, where the file
// can change or shrink under a mapping of it, which would hand the reader
// other bytes or a fault), or read into `copy` (from a replacement in
// Calls). Valid while it lives; it releases what was opened for it.
struct ResourceBytes {
    ResourceBytes() = default;
    ResourceBytes(const ResourceBytes&) = delete;
    ResourceBytes& operator=(const ResourceBytes&) = delete;
    ~ResourceBytes();

    std::uint64_t size() const {
        return view != nullptr ? view_size : file >= 0 ? file_size : copy.size();
    }

    std::vector<unsigned char> copy;
    const unsigned char* view = nullptr;
    std::size_t view_size = 0;
    int file = -1;  // an open descriptor of the module's file, or -1
    std::uint64_t file_offset = 0;  // where the bytes start in it
    std::uint64_t file_size = 0;
};

// Copies up to `count` bytes from byte `at` of `resource` into `out` and
// returns how many it copied: fewer only past the resource's end, or where
// its file ends early or cannot be read.
std::size_t ReadResource(const ResourceBytes& resource, std::uint64_t at, unsigned char* out,
                         std::size_t count);

// The bytes of the resource of type `type` (a name) and integer id `id`
// carried in `module`, in `out`.
Resource LoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                            ResourceBytes& out);

// The full path of the process's executable file; empty when it cannot be
// had, or when no file of the file system is the executable under that path
// (the executable was deleted or replaced since it started, or never had a
// name there, as one run from memory). Not the path of this library, nor
// anything relative to the current directory.
std::u16string ExecutablePath();

// The separator between a directory and a name in the paths above.
char16_t PathSeparator();

// The largest INI file that ReadIniString reads, in bytes. Data files hold
// a few lines; the limit bounds the time a query can spend on a hostile one
// (a sparse file of terabytes costs no disk space) to a fraction of a
// second, and on Windows the memory the system's reader allocates for it.
constexpr std::uint64_t kMaxIniFileBytes = std::uint64_t{64} << 20;

// Reads the value text of `key` in the section `section` of the INI file at
// `path` into `buffer` (`size` code units, terminator included), or copies
// `fallback` when the file, section or key is missing; cut to fit as the
// platform's INI reader cuts. The file is read afresh on every call. A file
// larger than kMaxIniFileBytes, or that is not a regular file, reads as
// missing.
void ReadIniString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                   char16_t* buffer, std::size_t size, const std::u16string& path);

// Converts `length` bytes of `text` in the process's ANSI code page to
// UTF-16, appending to `out`, as Windows' conversion with no flags does
// (bytes that do not decode become what that code page makes of them).
// False only when the conversion cannot be done at all.
bool AnsiToWide(const char* text, std::size_t length, std::u16string& out);

// Converts `length` UTF-16 code units to the process's ANSI code page,
// appending to `out`, as Windows' conversion with no flags does: best fit,
// else one '?' per code unit (U+FFFD for a lone surrogate in UTF-8). False
// only when the conversion cannot be done.
bool WideToAnsi(const char16_t* text, std::size_t length, std::string& out);

// The calling thread's ANSI code page, as the conversions below take it.
// Find it once for each call into the library, not once for all: a
// thread's locale may change between calls. Its fields are the platform
// layer's own.
struct AnsiCodePage {
    const void* converter;  // how the platform converts this code page
    const char* name;       // its name, where the platform has one
};
AnsiCodePage CurrentAnsiCodePage();

// Converts the NUL-terminated `text` as AnsiToWide does into `out` (`room`
// units, no terminator) and returns how many units it wrote; 0 when the
// text is empty, may not fit or cannot be converted there (AnsiToWide then
// tells which), and then what `out` holds is undefined. It spares short
// texts an allocation.
std::size_t AnsiToWideInto(AnsiCodePage page, const char* text, char16_t* out,
                           std::size_t room);

// Converts as WideToAnsi does, but only up to the first U+0000 of `text`
// (at most `length` units), into `out` (`room` bytes, no terminator), and
// returns how many bytes it wrote; 0 when the text is empty, may not fit
// or cannot be converted there (WideToAnsi then tells which), and then
// `out` is not written. Callers may hand it their caller's buffer.
std::size_t WideToAnsiInto(AnsiCodePage page, const char16_t* text, std::size_t length,
                           char* out, std::size_t room);

// Code pages by the numbers Windows gives them, for tools that read a file
// as a host with another code page would (a 1252 host's file on a UTF-8
// machine). Windows' own 1252, 1251, 932, 936 and 65001 convert as Windows
// converts them on every system, and 20127 is US-ASCII, the C locale's
// character set; others as the platform can. `out` is then a page for the
// functions above and below; false when the platform cannot convert
// `number`.
bool AnsiCodePageNumbered(unsigned number, AnsiCodePage& out);

// The number Windows gives `page`; 0 for a character set that is none of
// Windows' code pages (a Linux locale may have one).
unsigned AnsiCodePageNumber(AnsiCodePage page);

// AnsiToWide in `page` rather than the calling thread's code page.
bool AnsiToWide(AnsiCodePage page, const char* text, std::size_t length, std::u16string& out);

// Replaceable entry points for tests that need failures real files cannot
// produce, or need to count calls. Defaults to the real implementations.
struct Calls {
    Resource (*loadModuleResource)(ModuleHandle, const char16_t*, unsigned, ResourceBytes&);
    std::u16string (*executablePath)();
    void (*readIniString)(const char16_t*, const char16_t*, const char16_t*, char16_t*,
                          std::size_t, const std::u16string&);
};
Calls& Seam();

}  // namespace kx::platform

#endif
