/* A DLL that reads its own KXDATA/2012 resource, as the library does. */
#include <windows.h>
#include <string.h>

static HMODULE self;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) self = instance;
    return TRUE;
}

/* The resource's size, copying up to `capacity` bytes into `buffer`; -1 when
   the module has no such resource, -2 when it cannot be loaded. */
__declspec(dllexport) int kx_read_table(unsigned char* buffer, int capacity) {
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(2012), L"KXDATA");
    if (found == NULL) return -1;
    HGLOBAL loaded = LoadResource(self, found);
    const void* bytes = loaded ? LockResource(loaded) : NULL;
    DWORD size = SizeofResource(self, found);
    if (bytes == NULL && size != 0) return -2;
    if (capacity > 0 && size != 0) memcpy(buffer, bytes, size < (DWORD)capacity ? size : (DWORD)capacity);
    return (int)size;
}
