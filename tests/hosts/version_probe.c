/* Prints, for each file named on the command line, what Windows shows of it:
   its VERSIONINFO strings ("Name: value", in UTF-8, through VerQueryValueW as
   Explorer reads them) and its application manifest (resource 1 of type
   RT_MANIFEST) after a line "manifest:", or "manifest: none". */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static void print_utf8(const wchar_t* text, int units) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, NULL, 0, NULL, NULL);
    char* out = malloc(bytes > 0 ? (size_t)bytes : 1);
    if (out == NULL) return;
    WideCharToMultiByte(CP_UTF8, 0, text, units, out, bytes, NULL, NULL);
    fwrite(out, 1, (size_t)bytes, stdout);
    free(out);
}

static void strings(const wchar_t* path) {
    static const wchar_t* const names[] = {L"CompanyName", L"Comments", L"FileDescription",
                                           L"FileVersion", L"InternalName", L"LegalCopyright",
                                           L"OriginalFilename", L"ProductName", L"ProductVersion"};
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    void* info = size ? malloc(size) : NULL;
    if (info == NULL || !GetFileVersionInfoW(path, 0, size, info)) {
        printf("versioninfo: none\n");
        free(info);
        return;
    }
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        wchar_t query[64];
        wchar_t* value = NULL;
        UINT units = 0;
        swprintf(query, 64, L"\\StringFileInfo\\040904B0\\%ls", names[i]);
        if (VerQueryValueW(info, query, (void**)&value, &units) && value != NULL) {
            print_utf8(names[i], (int)wcslen(names[i]));
            printf(": ");
            print_utf8(value, (int)wcslen(value));
            printf("\n");
        }
    }
    free(info);
}

static void manifest(const wchar_t* path) {
    HMODULE module = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : NULL;
    HGLOBAL loaded = found ? LoadResource(module, found) : NULL;
    const void* bytes = loaded ? LockResource(loaded) : NULL;
    if (bytes == NULL) {
        printf("manifest: none\n");
    } else {
        printf("manifest:\n");
        fwrite(bytes, 1, SizeofResource(module, found), stdout);
        printf("\n");
    }
    if (module) FreeLibrary(module);
}

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        strings(argv[i]);
        manifest(argv[i]);
        fflush(stdout);
    }
    return 0;
}
