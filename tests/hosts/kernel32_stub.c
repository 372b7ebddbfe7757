/* The kernel32 functions the MSVC consumer calls, as a stub DLL that
 * lld-link turns into a small kernel32.lib: the build has no Windows SDK.
 * Only the names and calling convention matter. */
#if defined(_M_IX86)
#define KX_WINAPI __stdcall
#else
#define KX_WINAPI
#endif

void* KX_WINAPI GetStdHandle(unsigned long which) { (void)which; return 0; }
int KX_WINAPI WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                        void* overlapped) {
    (void)file; (void)data; (void)size; (void)written; (void)overlapped;
    return 0;
}
void KX_WINAPI ExitProcess(unsigned int code) { (void)code; }
