// The passphrase prompt on the console, with echo off; which standard
// streams are consoles.
#include "terminal.h"

#include "windows_text.h"

namespace kxsign {
namespace {

// The console whose echo a prompt turned off, for Ctrl-C or Ctrl-Break
// meanwhile: the user's console must not stay silent.
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_saved = 0;

// Windows runs control handlers on a thread of their own, which is why the handle and mode are
// kept in globals.
BOOL WINAPI RestoreEcho(DWORD) {
    if (g_console != INVALID_HANDLE_VALUE) SetConsoleMode(g_console, g_saved);
    return FALSE;  // and let the default handler end the process
}

// GetConsoleMode fails on a file or a pipe, so its success is what marks a console.
bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Encodes one code point and stores it whole or not at all: the bytes are built first, then
// checked against the room left, so no cut sequence lands in `out`. U+20AC gives E2 82 AC; with
// capacity 8 and size 5 it sets `too_long`, because one byte stays unused.
void AppendUtf8(char32_t c, Secret& out, std::size_t& size, bool& too_long) {
    unsigned char bytes[4];
    std::size_t n = 0;
    if (c < 0x80) {
        bytes[n++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        bytes[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
        bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
        bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        bytes[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
        bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    if (size + n >= out.capacity()) {
        too_long = true;
    } else {
        for (std::size_t i = 0; i < n; ++i) out.data()[size++] = bytes[i];
    }
    // These bytes are part of the passphrase. Writing through a volatile pointer keeps the
    // compiler from dropping stores to an array that is not read again.
    volatile unsigned char* wipe = bytes;
    for (std::size_t i = 0; i < sizeof bytes; ++i) wipe[i] = 0;
}

}  // namespace

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

bool AskPassphrase(const std::string& prompt, Secret& out, std::string& error) {
    out.Wipe();
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // CONIN$ names the console's input even when standard input is redirected.
    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        error = "no console to ask for the passphrase on; give --passphrase-file FILE";
        return false;
    }
    const HANDLE shown = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    // Both globals are filled before the handler is registered, and the handler is registered
    // before echo goes off, so a Ctrl-C at any point here finds the right mode to put back.
    g_console = in;
    g_saved = saved;
    SetConsoleCtrlHandler(RestoreEcho, TRUE);
    // Line input holds the read back until Enter. Processed input turns Ctrl-C into a control
    // event, which RestoreEcho depends on, instead of a character in the passphrase.
    SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    const std::wstring wide = Wide(prompt);
    DWORD wrote = 0;
    if (shown != INVALID_HANDLE_VALUE) {
        WriteConsoleW(shown, wide.data(), static_cast<DWORD>(wide.size()), &wrote, nullptr);
    }
    // Unit by unit, straight into `out` as UTF-8: no other buffer holds it.
    std::size_t size = 0;
    bool ended = false, too_long = false;
    // A high surrogate waiting for its low half, or 0 when none is pending.
    char16_t high = 0;
    for (;;) {
        wchar_t unit = 0;
        DWORD got = 0;
        if (!ReadConsoleW(in, &unit, 1, &got, nullptr) || got == 0) break;
        if (unit == L'\r' || unit == L'\n') {
            ended = true;
            break;
        }
        const char16_t u = static_cast<char16_t>(unit);
        unit = 0;
        if (high != 0 && u >= 0xDC00 && u < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
            AppendUtf8(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00u),
                       out, size, too_long);
            high = 0;
            continue;
        }
        // The pending high surrogate got no partner, so U+FFFD takes its place; the current unit
        // is still handled below.
        if (high != 0) AppendUtf8(0xFFFD, out, size, too_long);
        high = 0;
        if (u >= 0xD800 && u < 0xDC00) {
            high = u;
        } else {
            AppendUtf8(u >= 0xDC00 && u < 0xE000 ? 0xFFFD : u, out, size, too_long);
        }
    }
    // The line may end right after a high surrogate, which is then replaced like any other
    // unpaired one.
    if (high != 0) AppendUtf8(0xFFFD, out, size, too_long);
    high = 0;
    // The mode is restored while the handler is still registered, so an interrupt between the two
    // calls cannot leave echo off.
    SetConsoleMode(in, saved);
    SetConsoleCtrlHandler(RestoreEcho, FALSE);
    g_console = INVALID_HANDLE_VALUE;
    if (shown != INVALID_HANDLE_VALUE) {
        WriteConsoleW(shown, L"\r\n", 2, &wrote, nullptr);
        CloseHandle(shown);
    }
    CloseHandle(in);
    return EndPassphrase(out, size, too_long, ended, error);
}

}  // namespace kxsign
