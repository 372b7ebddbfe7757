// What the library needs from the operating system, in its own words.
// Exactly one implementation is compiled: posix*.cpp or win32*.cpp.
#ifndef KXPROFILE_PLATFORM_H
#define KXPROFILE_PLATFORM_H

#include <cstddef>
#include <string>
#include <vector>

namespace kx::platform {

// Identifies the library's own loaded module; recorded when it is loaded.
using ModuleHandle = const void*;

// The guards that RunOnce knows; each runs its function once per process.
enum class Once { ProfileSetup, HostDirectory, Count };

// Runs fn the first time it is called for `guard`; callers that arrive
// while fn runs wait until it has returned. fn must not throw.
void RunOnce(Once guard, void (*fn)());

// Copies the bytes of the resource of type `type` (a name) and integer id
// `id` carried in `module` into `out`. False when there is no such resource
// or it cannot be read; an empty resource gives true and no bytes.
bool LoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                        std::vector<unsigned char>& out);

// Converts `length` bytes of `text` in the process's ANSI code page to
// UTF-16, appending to `out`. Unconvertible input becomes U+FFFD.
// False only when the conversion cannot be done at all.
bool AnsiToWide(const char* text, std::size_t length, std::u16string& out);

// Converts `length` UTF-16 code units to the process's ANSI code page,
// appending to `out`. A character the code page cannot represent becomes
// one '?' per code unit. False only when the conversion cannot be done.
bool WideToAnsi(const char16_t* text, std::size_t length, std::string& out);

// Replaceable entry points for tests that need failures real files cannot
// produce, or need to count calls. Defaults to the real implementations.
struct Calls {
    bool (*loadModuleResource)(ModuleHandle, const char16_t*, unsigned,
                               std::vector<unsigned char>&);
};
Calls& Seam();

}  // namespace kx::platform

#endif
