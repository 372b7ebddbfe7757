# Cross-building the 32-bit Windows DLL with mingw-w64 on Debian.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KXPROFILE_MINGW i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
# Test programs (and the test discovery after each build) run under Wine,
# in the build's own win32 prefix (./build.sh makes it), whatever WINEPREFIX
# the shell has: never the user's own ~/.wine.
find_program(KXPROFILE_WINE wine)
get_filename_component(kx_default_prefix "${CMAKE_CURRENT_LIST_DIR}/../build/wine" ABSOLUTE)
set(KXPROFILE_WINE_PREFIX "${kx_default_prefix}" CACHE PATH "The win32 Wine prefix of the tests")
if(KXPROFILE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEARCH=win32 "WINEPREFIX=${KXPROFILE_WINE_PREFIX}"
      "${KXPROFILE_WINE}")
endif()
