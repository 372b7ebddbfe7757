# An MSVC-ABI toolchain without a Windows SDK: clang-cl, lld-link and the
# LLVM tools, for KX_MSVC_TARGET (i686-pc-windows-msvc or
# x86_64-pc-windows-msvc). What it links needs no C runtime.
set(CMAKE_SYSTEM_NAME Windows)
if(KX_MSVC_TARGET MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR X86)
endif()
find_program(KX_CLANG_CL NAMES clang-cl clang-cl-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(KX_LLD_LINK NAMES lld-link lld-link-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(KX_LLVM_LIB NAMES llvm-lib llvm-lib-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(KX_LLVM_RC NAMES llvm-rc llvm-rc-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(KX_LLVM_MT NAMES llvm-mt llvm-mt-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
set(CMAKE_C_COMPILER "${KX_CLANG_CL}")
# clang-cl is told its target by a flag; try_compile reads this file again.
set(CMAKE_C_FLAGS_INIT "--target=${KX_MSVC_TARGET}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KX_MSVC_TARGET)
set(CMAKE_LINKER "${KX_LLD_LINK}")
set(CMAKE_AR "${KX_LLVM_LIB}")
set(CMAKE_RC_COMPILER "${KX_LLVM_RC}")
set(CMAKE_MT "${KX_LLVM_MT}")
# No C runtime to link a test program with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
