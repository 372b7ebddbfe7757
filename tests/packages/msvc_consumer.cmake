# Builds tests/hosts/msvc_consumer.c as an MSVC developer would, with
# clang-cl in MSVC mode (as C and as C++, through kxprofile.h and through
# its own dllimport declarations), links it with lld-link at its defaults
# against kxprofile.lib and no C runtime, and runs it under Wine beside a
# DLL that carries the signed test table. Given an installed CMake package,
# it also builds the host through find_package with a clang-cl toolchain.
#   cmake -DCLANG_CL=... -DLLD_LINK=... -DMACHINE=x86|x64 -DSOURCE=<repo>
#         -DLIBDIR=<folder of kxprofile.lib> [-DDLL=<the DLL, else LIBDIR/kxprofile.dll>]
#         [-DPACKAGE=<folder of an installed kxprofileConfig.cmake>] -DWORK=<dir>
#         "-DEMULATOR=<command list>" -P msvc_consumer.cmake
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(NOT DLL)
  set(DLL "${LIBDIR}/kxprofile.dll")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(MACHINE STREQUAL "x86")
  set(triple i686-pc-windows-msvc)
else()
  set(triple x86_64-pc-windows-msvc)
endif()

set(RUN_DIRECTORY "${WORK}")
include("${CMAKE_CURRENT_LIST_DIR}/../checks/check_support.cmake")

set(compile "${CLANG_CL}" "--target=${triple}" /nologo /W4 /WX /Od /GS- /Zl
    "-I${SOURCE}/include")

# kernel32.lib from a stub, the way kxprofile.lib is made.
# Sources after "--": a path such as /work/... reads as an option to clang-cl.
run(${compile} /c /Fokernel32_stub.obj -- "${SOURCE}/tests/hosts/kernel32_stub.c")
run("${LLD_LINK}" /nologo /dll /noentry /nodefaultlib "/machine:${MACHINE}"
    "/def:${SOURCE}/tests/hosts/kernel32.def" kernel32_stub.obj /out:kernel32_stub.dll
    /implib:kernel32.lib)

set(expected
"KxProfileGetW greeting 10 0068,0065,006C,006C,006F
KxProfileGetW kanji 4 65E5,672C
KxProfileGetW missing 0 
KxProfileGetA greeting 10 hello
KxProfileGetA missing 0 -
KxVerGetW App 10 0032,002E,0031,002E,0030
KxVerGetW Other 0 
KxVerGetW (null) -1 -
KxVerGetA App 10 2.1.0
KxVerGetA (null) -1 -
")

# Runs the consumer.exe in `dir` beside the DLL and a version file.
function(expect_answers name dir)
  file(COPY "${DLL}" DESTINATION "${dir}")
  file(WRITE "${dir}/kxver.data" "[App]\r\nver=2.1.0\r\n")
  execute_process(COMMAND ${EMULATOR} "${dir}/consumer.exe" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE got ERROR_VARIABLE err WORKING_DIRECTORY "${dir}")
  if(NOT rc EQUAL 0 OR NOT got STREQUAL expected)
    message(FATAL_ERROR "${name}: status ${rc}, printed:\n${got}\nexpected:\n${expected}\n${err}")
  endif()
  message(STATUS "${name}: every export answered")
endfunction()

foreach(language IN ITEMS C CXX)
  foreach(declarations IN ITEMS header own)
    set(name "consumer-${language}-${declarations}")
    set(dir "${WORK}/${name}")
    file(MAKE_DIRECTORY "${dir}")
    set(flags /TC)
    if(language STREQUAL "CXX")
      set(flags /TP)
    endif()
    if(declarations STREQUAL "own")
      list(APPEND flags /DKX_OWN_DECLARATIONS)
    endif()
    run(${compile} ${flags} /c "/Fo${name}.obj" -- "${SOURCE}/tests/hosts/msvc_consumer.c")
    # lld-link's defaults: on x86 SAFESEH, which every input must support.
    run("${LLD_LINK}" /nologo /nodefaultlib /entry:kx_start /subsystem:console
        "/machine:${MACHINE}" "${name}.obj" "${LIBDIR}/kxprofile.lib" kernel32.lib
        "/out:${dir}/consumer.exe")
    expect_answers("${name}" "${dir}")
  endforeach()
endforeach()

if(PACKAGE)
  set(dir "${WORK}/consumer-package")
  run("${CMAKE_COMMAND}" -S "${SOURCE}/tests/packages/msvc_package" -B "${dir}"
      "-DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/packages/msvc_package/clang-cl.cmake"
      "-DKX_MSVC_TARGET=${triple}" -DCMAKE_BUILD_TYPE=Release "-Dkxprofile_DIR=${PACKAGE}"
      "-DKX_KERNEL32_LIB=${WORK}/kernel32.lib")
  run("${CMAKE_COMMAND}" --build "${dir}")
  expect_answers(consumer-package "${dir}")
endif()
