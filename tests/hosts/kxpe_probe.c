/* Loads each DLL named on the command line and prints, one line each, what its
   kx_read_table export finds ("kx: none" or "kx: <hex>") and its file version
   ("kxver: a.b.c.d" or "kxver: none"). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

/* Has to match kx_read_table in kxpe_fixture.c by hand, since the cast from GetProcAddress hides
   any mismatch from the compiler. */
typedef int (*ReadTable)(unsigned char*, int);

/* Reads the version from the file by path, so this line is printed even for a DLL that failed to
   load. */
static void version(const wchar_t* path) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    void* info = size ? malloc(size) : NULL;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (info && GetFileVersionInfoW(path, 0, size, info) &&
        VerQueryValueW(info, L"\\", (void**)&fixed, &length) && fixed && length >= sizeof *fixed) {
        /* Each DWORD packs two 16-bit parts, high half first: 0x00010002 and 0x00030004 print as
           1.2.3.4. fixed points into info, so the free has to come after this. */
        printf("kxver: %lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
               (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
               (unsigned long)LOWORD(fixed->dwFileVersionLS));
    } else {
        printf("kxver: none\n");
    }
    free(info);
}

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        HMODULE module = LoadLibraryW(argv[i]);
        ReadTable read = module ? (ReadTable)(void*)GetProcAddress(module, "kx_read_table") : NULL;
        if (read == NULL) {
            printf("kx: error %lu\n", (unsigned long)GetLastError());
        } else {
            /* With capacity 0 the export copies nothing and just returns the size, so a null
               buffer will do. */
            int size = read(NULL, 0);
            if (size == -1) {
                printf("kx: none\n");
            } else if (size < 0) {
                printf("kx: error load\n");
            } else {
                /* An empty resource still gets one byte, as malloc(0) may return NULL. */
                unsigned char* bytes = malloc(size ? (size_t)size : 1);
                read(bytes, size);
                printf("kx: ");
                for (int j = 0; j < size; ++j) printf("%02x", bytes[j]);
                printf("\n");
                free(bytes);
            }
        }
        version(argv[i]);
        /* Keeps the finished lines if loading a later DLL ends the process. */
        fflush(stdout);
    }
    return 0;
}
