/* Loading a kxprofile library by its path and finding its queries by the
 * names kxprofile.h gives them: what kxquery, the benchmarks and the test
 * hosts share. One implementation per system: kx_library_posix.c,
 * kx_library_win32.c. */
#ifndef KXPROFILE_TOOLS_KX_LIBRARY_H
#define KXPROFILE_TOOLS_KX_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library at `path` (UTF-8), loaded as a host loads it, or NULL. A path
 * with a folder in it names that file (on Windows its own folder is then
 * searched for what it imports); a bare name is looked for as the system
 * looks for libraries: on Windows the executable's folder first, on Linux
 * the library path. */
void* KxOpenLibrary(const char* path);

/* Why the last KxOpenLibrary of this thread failed, as the system says it. */
const char* KxOpenLibraryError(void);

/* The export `name` of a library KxOpenLibrary gave, or NULL. The version
 * queries are found by their names in kxprofile.h ("KxVerGetW"), which the
 * DLL exports decorated ("_KxVerGetW@12"); other names as they are. */
void* KxFindExport(void* library, const char* name);

#ifdef __cplusplus
}
#endif

#endif
