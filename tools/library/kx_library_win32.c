#include "kx_library.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static __thread char g_error[512];

void* KxOpenLibrary(const char* path) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    if (units <= 0) {
        snprintf(g_error, sizeof g_error, "the path is not UTF-8");
        return NULL;
    }
    wchar_t* wide = malloc((size_t)units * sizeof(wchar_t));
    if (wide == NULL) {
        snprintf(g_error, sizeof g_error, "out of memory");
        return NULL;
    }
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, units);
    /* A path's own folder is searched for its imports; the altered search
       is defined for paths only. */
    const int bare = strpbrk(path, "\\/:") == NULL;
    HMODULE library = LoadLibraryExW(wide, NULL, bare ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
    free(wide);
    if (library == NULL) {
        /* "error N (the system's message)", the message in UTF-8. */
        const DWORD code = GetLastError();
        int at = snprintf(g_error, sizeof g_error, "error %lu", (unsigned long)code);
        wchar_t* text = NULL;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 NULL, code, 0, (wchar_t*)&text, 0, NULL);
        while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.' ||
                         text[n - 1] == L' ')) {
            --n;
        }
        if (n > 0 && at > 0 && (size_t)at + 4 < sizeof g_error) {
            g_error[at++] = ' ';
            g_error[at++] = '(';
            const int room = (int)(sizeof g_error) - at - 2;
            const int written =
                WideCharToMultiByte(CP_UTF8, 0, text, (int)n, g_error + at, room, NULL, NULL);
            at += written > 0 ? written : 0;
            g_error[at++] = ')';
            g_error[at] = '\0';
        }
        if (text != NULL) LocalFree(text);
    }
    return (void*)library;
}

const char* KxOpenLibraryError(void) { return g_error; }

void* KxFindExport(void* library, const char* name) {
    const char* exported = strcmp(name, "KxVerGetW") == 0   ? "_KxVerGetW@12"
                           : strcmp(name, "KxVerGetA") == 0 ? "_KxVerGetA@12"
                                                            : name;
    /* An export's address as the data pointer dlsym gives on Linux. */
    const FARPROC found = GetProcAddress((HMODULE)library, exported);
    void* address = NULL;
    memcpy(&address, &found, sizeof address);
    return address;
}
