#include "kx_library.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static _Thread_local char g_error[512];

void* KxOpenLibrary(const char* path) {
    void* library = NULL;
    /* dlopen searches the library path for a name without a slash. */
    if (strchr(path, '/') == NULL) {
        const size_t size = strlen(path) + 3;
        char* local = malloc(size);
        if (local == NULL) {
            snprintf(g_error, sizeof g_error, "out of memory");
            return NULL;
        }
        snprintf(local, size, "./%s", path);
        library = dlopen(local, RTLD_NOW | RTLD_LOCAL);
        free(local);
    } else {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
    if (library == NULL) {
        const char* why = dlerror();
        snprintf(g_error, sizeof g_error, "%s", why != NULL ? why : "cannot be loaded");
    }
    return library;
}

const char* KxOpenLibraryError(void) { return g_error; }

void* KxFindExport(void* library, const char* name) { return dlsym(library, name); }
