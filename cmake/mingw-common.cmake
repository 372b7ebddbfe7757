# What both mingw-w64 toolchain files set, once KXPROFILE_MINGW names the
# target triple. The posix thread model of the compiler gives the tests
# std::thread; everything is linked statically, so the DLL needs nothing but
# Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KXPROFILE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KXPROFILE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KXPROFILE_MINGW}-windres)
set(CMAKE_DLLTOOL ${KXPROFILE_MINGW}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${KXPROFILE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
