# What a Windows developer downloads: packs a Windows build's .zip, checks
# its contents file by file against the build, unpacks it, gives the
# unpacked DLL a table signed with the build's key, and runs two consumers
# against the unpacked tree under Wine: the example built with mingw through
# the zip's CMake package, and the MSVC-ABI host linked with lld-link
# against the zip's kxprofile.lib, directly and through the CMake package.
#   cmake -DBUILD=<Windows build> -DARCH=win32|win64 -DSOURCE=<repo> -DWORK=<dir>
#         -DKXSIGN=<kxsign> -DCLANG_CL=... -DLLD_LINK=... "-DEMULATOR=<a|b|c>"
#         -P zip_check.cmake
cmake_minimum_required(VERSION 3.21)
set(EMULATOR_TEXT "${EMULATOR}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")

if(ARCH STREQUAL "win32")
  set(toolchain "${SOURCE}/cmake/mingw-i686.cmake")
  set(machine x86)
  set(def "${SOURCE}/include/kxprofile.def")
else()
  set(toolchain "${SOURCE}/cmake/mingw-x86_64.cmake")
  set(machine x64)
  set(def "${SOURCE}/include/kxprofile-x64.def")
endif()

run(cpack --config "${BUILD}/CPackConfig.cmake" -G ZIP -B "${WORK}/package")
file(GLOB zip "${WORK}/package/kxprofile-*-${ARCH}.zip")
list(LENGTH zip count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "no single kxprofile-*-${ARCH}.zip in ${WORK}/package")
endif()
get_filename_component(top "${zip}" NAME_WLE)

# Its checksum beside it, from the same command, as sha256sum -c reads it.
file(SHA256 "${zip}" hash)
file(READ "${WORK}/package/SHA256SUMS" sums)
if(NOT sums STREQUAL "${hash}  ${top}.zip\n")
  message(FATAL_ERROR "SHA256SUMS beside ${zip} is not its one line:\n${sums}")
endif()
set(RUN_DIRECTORY "${WORK}/package")
run(sha256sum -c SHA256SUMS)
unset(RUN_DIRECTORY)
# Packed again beside the other architecture's zip: one line for each, by
# name, whatever the order of packing.
set(other "0000000000000000000000000000000000000000000000000000000000000000  kxprofile-0-other.zip")
file(WRITE "${WORK}/package/SHA256SUMS" "${other}\n${hash}  ${top}.zip\n")
run(cpack --config "${BUILD}/CPackConfig.cmake" -G ZIP -B "${WORK}/package")
file(READ "${WORK}/package/SHA256SUMS" sums)
if(NOT sums STREQUAL "${other}\n${hash}  ${top}.zip\n")
  message(FATAL_ERROR "SHA256SUMS after packing ${top}.zip again:\n${sums}")
endif()

# Every file, and nothing else.
set(from_build
  "bin/kxsign.exe|tools/kxsign/kxsign.exe"
  "bin/kxquery.exe|tools/kxquery/kxquery.exe"
  "bin/kxprofile.dll|kxprofile.dll"
  "bin/kxprofile.dll.debug|kxprofile.dll.debug"
  "lib/kxprofile.lib|kxprofile.lib"
  "lib/libkxprofile.dll.a|libkxprofile.dll.a")
set(from_source
  "LICENSE|LICENSE"
  "README.md|docs/windows.md"
  "THIRD-PARTY-NOTICES.txt|THIRD-PARTY-NOTICES.txt"
  "include/kxprofile.h|include/kxprofile.h"
  "lib/kxprofile.def|${def}")
set(expected
  lib/cmake/kxprofile/kxprofileConfig.cmake
  lib/cmake/kxprofile/kxprofileConfigVersion.cmake
  lib/cmake/kxprofile/kxprofileTargets-release.cmake
  lib/cmake/kxprofile/kxprofileTargets.cmake
  lib/pkgconfig/kxprofile.pc)
foreach(pair IN LISTS from_build from_source)
  string(REGEX REPLACE "\\|.*" "" entry "${pair}")
  list(APPEND expected "${entry}")
endforeach()
list(TRANSFORM expected PREPEND "${top}/")
list(SORT expected)
run(unzip -Z1 "${zip}")
string(REGEX REPLACE "\n$" "" listing "${out}")
string(REPLACE "\n" ";" listing "${listing}")
list(SORT listing)
if(NOT listing STREQUAL expected)
  string(REPLACE ";" "\n  " listing "${listing}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "${zip} holds:\n  ${listing}\nexpected:\n  ${expected}")
endif()

set(unpacked "${WORK}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
run(unzip -q "${zip}" -d "${unpacked}")
set(tree "${unpacked}/${top}")
foreach(pair IN LISTS from_build from_source)
  string(REGEX REPLACE "\\|.*" "" entry "${pair}")
  string(REGEX REPLACE ".*\\|" "" origin "${pair}")
  if(NOT IS_ABSOLUTE "${origin}")
    if(pair IN_LIST from_build)
      set(origin "${BUILD}/${origin}")
    else()
      set(origin "${SOURCE}/${origin}")
    endif()
  endif()
  file(SHA256 "${tree}/${entry}" got)
  file(SHA256 "${origin}" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${entry} in ${zip} is not ${origin}")
  endif()
endforeach()
message(STATUS "${top}.zip: every file, each the build's")

# The unpacked DLL carries a table signed with the build's key.
private_key_of("${BUILD}" key)
file(WRITE "${WORK}/profile.txt" "greeting=hello\nkanji=日本\n")
run("${KXSIGN}" table "${key}" "${WORK}/profile.txt" "${WORK}/table.bin")
run("${KXSIGN}" embed "${WORK}/table.bin" "${tree}/bin/kxprofile.dll" "${tree}/bin/kxprofile.dll")

# The example, with mingw, through the zip's CMake package.
set(consumer "${WORK}/mingw-consumer")
run("${CMAKE_COMMAND}" -S "${SOURCE}/examples/consumer" -B "${consumer}"
    "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" "-Dkxprofile_DIR=${tree}/lib/cmake/kxprofile")
run("${CMAKE_COMMAND}" --build "${consumer}")
file(COPY "${tree}/bin/kxprofile.dll" DESTINATION "${consumer}")
file(WRITE "${consumer}/kxver.data" "[App]\r\nver=2.1.0\r\n")
execute_process(COMMAND ${EMULATOR} "${consumer}/consumer.exe" greeting App
                WORKING_DIRECTORY "${consumer}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(REPLACE "\r" "" out "${out}")
if(NOT rc EQUAL 0 OR NOT out STREQUAL "profile greeting: 10hello\nversion App: 10 2.1.0\n")
  message(FATAL_ERROR "consumer.exe (${rc}) printed:\n${out}\n${err}")
endif()
message(STATUS "the mingw consumer answers from the unpacked ${top}")

# The MSVC-ABI host, against the zip's kxprofile.lib and DLL.
run("${CMAKE_COMMAND}" "-DCLANG_CL=${CLANG_CL}" "-DLLD_LINK=${LLD_LINK}" "-DMACHINE=${machine}"
    "-DSOURCE=${SOURCE}" "-DLIBDIR=${tree}/lib" "-DDLL=${tree}/bin/kxprofile.dll"
    "-DWORK=${WORK}/msvc-consumer" "-DEMULATOR=${EMULATOR_TEXT}"
    "-DPACKAGE=${tree}/lib/cmake/kxprofile"
    -P "${SOURCE}/tests/msvc_consumer.cmake")
message(STATUS "the MSVC-ABI consumer answers from the unpacked ${top}")
