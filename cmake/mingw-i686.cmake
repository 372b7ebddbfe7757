# Cross-building the 32-bit Windows DLL with mingw-w64 on Debian. The posix
# thread model of the compiler gives the tests std::thread; everything is
# linked statically, so the DLL needs nothing but Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KXPROFILE_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KXPROFILE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KXPROFILE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KXPROFILE_MINGW}-windres)
set(CMAKE_DLLTOOL ${KXPROFILE_MINGW}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${KXPROFILE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine.
find_program(KXPROFILE_WINE wine)
if(KXPROFILE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KXPROFILE_WINE}")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
