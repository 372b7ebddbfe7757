# Cross-building the 64-bit Windows DLL with mingw-w64 on Debian.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KXPROFILE_MINGW x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
# Test programs (and the test discovery after each build) run under wine64,
# in a 64-bit Wine prefix of their own (./build.sh makes it), whatever
# WINEPREFIX the shell has; the 32-bit prefix stays a win32 one.
find_program(KXPROFILE_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KXPROFILE_WINE64 wine64)
get_filename_component(kx_default_prefix "${CMAKE_CURRENT_LIST_DIR}/../build/wine64" ABSOLUTE)
set(KXPROFILE_WINE64_PREFIX "${kx_default_prefix}" CACHE PATH "The 64-bit Wine prefix of the tests")
if(KXPROFILE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEARCH=win64 "WINEPREFIX=${KXPROFILE_WINE64_PREFIX}"
      "${KXPROFILE_WINE64}")
endif()
