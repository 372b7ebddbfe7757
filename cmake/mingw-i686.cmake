# Cross-building the 32-bit Windows DLL with mingw-w64 on Debian.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KXPROFILE_MINGW i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
# Test programs run under Wine.
find_program(KXPROFILE_WINE wine)
if(KXPROFILE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KXPROFILE_WINE}")
endif()
