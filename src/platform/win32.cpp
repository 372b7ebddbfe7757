// The platform layer on Windows: each operation passes straight to kernel32.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii_run.h"
#include "platform/platform.h"

namespace kx::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

INIT_ONCE g_once[static_cast<int>(Once::Count)] = {INIT_ONCE_STATIC_INIT,
                                                   INIT_ONCE_STATIC_INIT};

// Written once when the DLL is attached, before any query can run.
ModuleHandle g_own_module = nullptr;

// Called from DllMain, which lives outside these namespaces.
void RecordOwnModule(HINSTANCE instance) { g_own_module = instance; }

const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// A page other than the process's (from AnsiCodePageNumbered) carries its
// number as its name; the process's has none and converts as CP_ACP.
UINT SystemCodePage(AnsiCodePage page) {
    return page.name == nullptr ? CP_ACP : static_cast<UINT>(std::strtoul(page.name, nullptr, 10));
}

BOOL CALLBACK RunOnceThunk(PINIT_ONCE, PVOID fn, PVOID*) {
    reinterpret_cast<void (*)()>(fn)();
    return TRUE;
}

// A resource that is missing, or cannot be loaded or locked, counts as no
// table. Its bytes stay in the module's image, which is loaded as long as
// the module is: they are read where they lie.
Resource RealLoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                                ResourceBytes& out) {
    const auto instance = static_cast<HMODULE>(const_cast<void*>(module));
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), W(type));
    if (found == nullptr) return Resource::kMissing;
    HGLOBAL loaded = LoadResource(instance, found);
    if (loaded == nullptr) return Resource::kMissing;
    const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    const DWORD size = SizeofResource(instance, found);
    if (bytes == nullptr) return Resource::kMissing;
    out.view = bytes;
    out.view_size = size;
    return Resource::kFound;
}

std::u16string RealExecutablePath() {
    // A path may be longer than MAX_PATH; grow until it is not cut.
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
        }
        if (buffer.size() >= 32768) return {};
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

// What the system's reader leaves for a file it cannot open: the default
// without its trailing spaces (never its first unit), cut to fit.
void CopyFallback(const char16_t* fallback, char16_t* buffer, std::size_t size) {
    std::size_t n = 0;
    while (fallback != nullptr && fallback[n] != u'\0') ++n;
    while (n > 1 && fallback[n - 1] == u' ') --n;
    n = std::min(n, size - 1);
    std::copy(fallback, fallback + n, buffer);
    buffer[n] = u'\0';
}

// The system's reader reads a whole file into memory, however large. The
// file's size is asked of a handle that lets nobody else write, rename or
// delete the file while it is held, so the file that the reader then opens
// by the same path is the one measured. A file over the limit reads as
// missing; so does one that cannot be opened so (another program holding it
// open for writing, a directory), as the reader answers for a missing file.
void RealReadIniString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                       char16_t* buffer, std::size_t size, const std::u16string& path) {
    if (buffer == nullptr || size == 0) return;
    const HANDLE file = CreateFileW(W(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER bytes{};
    const bool readable = file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
                          GetFileSizeEx(file, &bytes) && bytes.QuadPart >= 0 &&
                          static_cast<std::uint64_t>(bytes.QuadPart) <= kMaxIniFileBytes;
    if (readable) {
        GetPrivateProfileStringW(W(section), W(key), W(fallback),
                                 reinterpret_cast<wchar_t*>(buffer), static_cast<DWORD>(size),
                                 W(path.c_str()));
    } else {
        CopyFallback(fallback, buffer, size);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

ModuleHandle OwnModule() { return g_own_module; }

void RunOnce(Once guard, void (*fn)()) {
    InitOnceExecuteOnce(&g_once[static_cast<int>(guard)], RunOnceThunk,
                        reinterpret_cast<PVOID>(fn), nullptr);
}

// Nothing is mapped for a resource on Windows.
ResourceBytes::~ResourceBytes() = default;

// The resource lies in the module's image, which the system keeps loaded
// and unchanged while the module is: no file is read under it.
std::size_t ReadResource(const ResourceBytes& resource, std::uint64_t at, unsigned char* out,
                         std::size_t count) {
    const std::uint64_t size = resource.size();
    if (at >= size) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - at));
    const unsigned char* bytes = resource.view != nullptr ? resource.view : resource.copy.data();
    std::memcpy(out, bytes + at, count);
    return count;
}

Resource LoadModuleResource(ModuleHandle module, const char16_t* type, unsigned id,
                            ResourceBytes& out) {
    return RealLoadModuleResource(module, type, id, out);
}

std::u16string ExecutablePath() { return RealExecutablePath(); }

char16_t PathSeparator() { return u'\\'; }

void ReadIniString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                   char16_t* buffer, std::size_t size, const std::u16string& path) {
    RealReadIniString(section, key, fallback, buffer, size, path);
}

// Each conversion is one call into a buffer of the largest size it can
// need: no code page makes more than one UTF-16 unit of a byte, nor more
// than four bytes of a unit.
bool AnsiToWide(const char* text, std::size_t length, std::u16string& out) {
    return AnsiToWide(CurrentAnsiCodePage(), text, length, out);
}

bool AnsiToWide(AnsiCodePage page, const char* text, std::size_t length, std::u16string& out) {
    if (length == 0) return true;
    if (length > 0x7FFFFFFF) return false;
    const std::size_t start = out.size();
    out.resize(start + length);
    const int units = MultiByteToWideChar(SystemCodePage(page), 0, text, static_cast<int>(length),
                                          reinterpret_cast<wchar_t*>(&out[start]),
                                          static_cast<int>(length));
    out.resize(start + static_cast<std::size_t>(units > 0 ? units : 0));
    return units > 0;
}

bool WideToAnsi(const char16_t* text, std::size_t length, std::string& out) {
    if (length == 0) return true;
    if (length > 0x1FFFFFFF) return false;
    const std::size_t start = out.size();
    out.resize(start + 4 * length);
    const int bytes = WideCharToMultiByte(CP_ACP, 0, W(text), static_cast<int>(length),
                                          &out[start], static_cast<int>(4 * length), nullptr,
                                          nullptr);
    out.resize(start + static_cast<std::size_t>(bytes > 0 ? bytes : 0));
    return bytes > 0;
}

namespace {

// AnsiCodePage::converter for a process whose ANSI code page keeps
// 0x00-0x7F as ASCII both ways: every code page Windows sets as the ANSI
// one does (the single-byte 874 and 1250-1258, the double-byte 932, 936,
// 949 and 950, and UTF-8), so ASCII text converts by copying.
constexpr char kAsciiIdentity = 0;

bool KeepsAscii(UINT code_page) {
    switch (code_page) {
        case 874: case 932: case 936: case 949: case 950: case 1250: case 1251: case 1252:
        case 1253: case 1254: case 1255: case 1256: case 1257: case 1258: case 65001:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The system converts CP_ACP itself, with the process's code page, which
// stays as it is for the life of the process: whether ASCII may be copied
// is found once, not by a call into the system on every narrow query.
AnsiCodePage CurrentAnsiCodePage() {
    static const bool keeps_ascii = KeepsAscii(GetACP());
    return {keeps_ascii ? &kAsciiIdentity : nullptr, nullptr};
}

namespace {

// The names of the pages AnsiCodePageNumbered gives: their numbers.
struct NumberedPage {
    UINT number;
    const char* name;
};
constexpr NumberedPage kNumberedPages[] = {
    {874, "874"},     {932, "932"},     {936, "936"},     {949, "949"},     {950, "950"},
    {1250, "1250"},   {1251, "1251"},   {1252, "1252"},   {1253, "1253"},   {1254, "1254"},
    {1255, "1255"},   {1256, "1256"},   {1257, "1257"},   {1258, "1258"},   {20127, "20127"},
    {65001, "65001"},
};

}  // namespace

bool AnsiCodePageNumbered(unsigned number, AnsiCodePage& out) {
    for (const NumberedPage& page : kNumberedPages) {
        if (page.number != number || !IsValidCodePage(page.number)) continue;
        out = {KeepsAscii(page.number) || page.number == 20127 ? &kAsciiIdentity : nullptr,
               page.name};
        return true;
    }
    return false;
}

unsigned AnsiCodePageNumber(AnsiCodePage page) {
    const UINT number = SystemCodePage(page);
    return number == CP_ACP ? GetACP() : number;
}

// Only where the longest conversion is known to fit: never more units than
// bytes. A name of ASCII alone, the common case, is copied: the system's
// conversion costs more than the rest of a narrow query.
std::size_t AnsiToWideInto(AnsiCodePage page, const char* text, char16_t* out,
                           std::size_t room) {
    if (page.converter == &kAsciiIdentity) {
        std::size_t i = 0;
        for (; i < room && static_cast<unsigned char>(text[i] - 1) < 0x7F; ++i) {
            out[i] = static_cast<unsigned char>(text[i]);
        }
        if (text[i] == '\0') return i;
    }
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 0x7FFFFFFF || room < length) return 0;
    const int units = MultiByteToWideChar(SystemCodePage(page), 0, text, static_cast<int>(length),
                                          reinterpret_cast<wchar_t*>(out),
                                          static_cast<int>(length));
    return units > 0 ? static_cast<std::size_t>(units) : 0;
}

namespace {

// The system's conversion of `text` up to its first U+0000, into `out`,
// which has room for four bytes a unit: no ANSI code page takes more.
std::size_t SystemWideToAnsi(AnsiCodePage page, const char16_t* text, std::size_t length,
                             char* out) {
    length = static_cast<std::size_t>(std::find(text, text + length, u'\0') - text);
    if (length == 0 || length > 0x1FFFFFFF) return 0;
    const int bytes =
        WideCharToMultiByte(SystemCodePage(page), 0, W(text), static_cast<int>(length), out,
                            static_cast<int>(4 * length), nullptr, nullptr);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

}  // namespace

// As above. Where the room holds four bytes a unit, whatever follows will
// fit: the ASCII run a text starts with is copied in the pass that finds
// where it ends, and the system converts only what follows it (ASCII beside
// other text converts as it does alone, and the run ends before a
// surrogate, so no pair is split). With less room, nothing is written until
// the text is known to fit, as ASCII throughout.
std::size_t WideToAnsiInto(AnsiCodePage page, const char16_t* text, std::size_t length,
                           char* out, std::size_t room) {
    const bool copies_ascii = page.converter == &kAsciiIdentity;
    if (room / 4 >= length) {
        const std::size_t run = copies_ascii ? CopyAsciiRun(text, length, out) : 0;
        if (run == length || text[run] == u'\0') return run;
        const std::size_t rest = SystemWideToAnsi(page, text + run, length - run, out + run);
        return rest > 0 ? run + rest : 0;
    }
    length = static_cast<std::size_t>(std::find(text, text + length, u'\0') - text);
    if (copies_ascii && length <= room &&
        std::all_of(text, text + length, [](char16_t u) { return u < 0x80; })) {
        for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>(text[i]);
        return length;
    }
    return room / 4 < length ? 0 : SystemWideToAnsi(page, text, length, out);
}

Calls& Seam() {
    static Calls calls = {RealLoadModuleResource, RealExecutablePath, RealReadIniString};
    return calls;
}

}  // namespace kx::platform

// Records the module handle when the library is loaded; nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) kx::platform::RecordOwnModule(instance);
    return TRUE;
}
