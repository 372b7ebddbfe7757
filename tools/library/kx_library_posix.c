#include "kx_library.h"

#include <dlfcn.h>
#include <stdio.h>

static _Thread_local char g_error[512];

void* KxOpenLibrary(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        const char* why = dlerror();
        snprintf(g_error, sizeof g_error, "%s", why != NULL ? why : "cannot be loaded");
    }
    return library;
}

const char* KxOpenLibraryError(void) { return g_error; }

void* KxFindExport(void* library, const char* name) { return dlsym(library, name); }
