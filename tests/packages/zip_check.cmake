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
include("${CMAKE_CURRENT_LIST_DIR}/../checks/check_support.cmake")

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
  "bin/kxprofile.pdb|kxprofile.pdb"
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

# What Windows shows of the DLL and the tools: version strings naming the
# licence's holder, the demo key named in the DLL's when it carries it; the
# tools' manifests; and the tools hardened as the DLL is.
file(STRINGS "${SOURCE}/LICENSE" copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" holder "${copyright}")
string(REGEX REPLACE "^kxprofile-(.*)-win(32|64)$" "\\1" version "${top}")
file(STRINGS "${BUILD}/CMakeCache.txt" build_key REGEX "^KXPROFILE_PUBLIC_KEY:")
set(probe "${BUILD}/tests/version_probe.exe")
function(shown_by_windows file)
  string(REPLACE "/" "\\" windows_path "Z:${file}")
  execute_process(COMMAND ${EMULATOR} "${probe}" "${windows_path}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "version_probe.exe ${file} (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
function(expect_lines what text)
  foreach(line IN LISTS ARGN)
    string(FIND "${text}" "\n${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} lacks the line \"${line}\":\n${text}")
    endif()
  endforeach()
endfunction()

shown_by_windows("${tree}/bin/kxprofile.dll")
set(dll_shows "\n${out}")
expect_lines("kxprofile.dll" "${dll_shows}" "CompanyName: ${holder}" "LegalCopyright: ${copyright}"
             "OriginalFilename: kxprofile.dll" "ProductVersion: ${version}" "manifest: none")
if(build_key MATCHES "keys/demo-public\\.der$")
  expect_lines("the demo-key kxprofile.dll" "${dll_shows}"
    "Comments: Built with the published demo public key: it accepts values that anyone can sign. Not for products."
    "FileDescription: Signed profile values for host applications (DEMO key: for demonstrations only)")
elseif(dll_shows MATCHES "[Dd][Ee][Mm][Oo]")
  message(FATAL_ERROR "kxprofile.dll, not built with the demo key, says demo:\n${dll_shows}")
endif()

find_program(readobj NAMES llvm-readobj llvm-readobj-14 REQUIRED)
foreach(tool IN ITEMS kxsign kxquery)
  shown_by_windows("${tree}/bin/${tool}.exe")
  set(shows "\n${out}")
  expect_lines("${tool}.exe" "${shows}" "CompanyName: ${holder}" "LegalCopyright: ${copyright}"
               "OriginalFilename: ${tool}.exe" "ProductVersion: ${version}" "manifest:")
  foreach(needed IN ITEMS "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
                          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")
    string(FIND "${shows}" "${needed}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${tool}.exe's manifest lacks ${needed}:\n${shows}")
    endif()
  endforeach()
  # Long paths only where the tool's own calls take them: kxsign's files;
  # kxquery's answers come through the INI reader, which takes none.
  string(FIND "${shows}" "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>" at)
  if(tool STREQUAL "kxsign" AND at EQUAL -1)
    message(FATAL_ERROR "kxsign.exe is not longPathAware:\n${shows}")
  elseif(tool STREQUAL "kxquery" AND NOT at EQUAL -1)
    message(FATAL_ERROR "kxquery.exe claims long paths:\n${shows}")
  endif()
  run("${readobj}" --file-headers "${tree}/bin/${tool}.exe")
  set(flags DYNAMIC_BASE NX_COMPAT)
  if(ARCH STREQUAL "win32")
    list(APPEND flags NO_SEH)
    # NO_SEH is true only if no instruction writes the head of the handler
    # chain at fs:0.
    run(i686-w64-mingw32-objdump -d "${tree}/bin/${tool}.exe")
    if(out MATCHES ",%fs:0x0[^0-9a-fx]")
      message(FATAL_ERROR "${tool}.exe registers an SEH handler, yet is marked NO_SEH")
    endif()
  else()
    list(APPEND flags HIGH_ENTROPY_VA)
  endif()
  run("${readobj}" --file-headers "${tree}/bin/${tool}.exe")
  foreach(flag IN LISTS flags)
    if(NOT out MATCHES "IMAGE_DLL_CHARACTERISTICS_${flag} ")
      message(FATAL_ERROR "${tool}.exe is not ${flag}:\n${out}")
    endif()
  endforeach()
  if(out MATCHES "BaseRelocationTableRVA: 0x0\n")
    message(FATAL_ERROR "${tool}.exe has no relocations, so DYNAMIC_BASE cannot move it")
  endif()
endforeach()
message(STATUS "${top}: what Windows shows of the DLL and the tools")

# The PDB that Visual Studio and WinDbg load for the DLL: the DLL's debug
# directory names it, with its GUID and age, and it has the four exports.
find_program(pdbutil NAMES llvm-pdbutil llvm-pdbutil-14 REQUIRED)
run("${readobj}" --coff-debug-directory "${tree}/bin/kxprofile.dll")
if(NOT out MATCHES "Type: CodeView \\(0x2\\)" OR NOT out MATCHES "PDBFileName: kxprofile.pdb\n"
   OR NOT out MATCHES "PDBGUID: \\(([0-9A-F ]+)\\)\n *PDBAge: ([0-9]+)\n")
  message(FATAL_ERROR "kxprofile.dll names no kxprofile.pdb in its debug directory:\n${out}")
endif()
string(REPLACE " " "" dll_guid "${CMAKE_MATCH_1}")
set(dll_age "${CMAKE_MATCH_2}")
run("${pdbutil}" dump -summary "${tree}/bin/kxprofile.pdb")
if(NOT out MATCHES "GUID: {([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)}\n"
   OR NOT out MATCHES "\n *Age: ([0-9]+)\n")
  message(FATAL_ERROR "llvm-pdbutil reads no GUID and age from kxprofile.pdb:\n${out}")
endif()
set(pdb_age "${CMAKE_MATCH_1}")
string(REGEX MATCH "GUID: {([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)}" _ "${out}")
# The summary shows the GUID's first three fields as numbers; the debug
# directory gives its bytes, those fields little-endian.
set(tail "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
set(fields "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3}")
set(pdb_guid "")
foreach(field IN LISTS fields)
  string(REGEX MATCHALL ".." bytes "${field}")
  list(REVERSE bytes)
  list(JOIN bytes "" bytes)
  string(APPEND pdb_guid "${bytes}")
endforeach()
string(APPEND pdb_guid "${tail}")
if(NOT dll_guid STREQUAL pdb_guid OR NOT dll_age STREQUAL pdb_age)
  message(FATAL_ERROR "kxprofile.dll wants PDB ${dll_guid} age ${dll_age}; "
                      "kxprofile.pdb is ${pdb_guid} age ${pdb_age}")
endif()
run("${pdbutil}" dump -publics "${tree}/bin/kxprofile.pdb")
if(ARCH STREQUAL "win32")
  set(publics _KxProfileGetA@12 _KxProfileGetW@12 _KxVerGetA@12 _KxVerGetW@12)
else()
  set(publics KxProfileGetA KxProfileGetW KxVerGetA KxVerGetW)
endif()
foreach(name IN LISTS publics)
  if(NOT out MATCHES "S_PUB32 \\[size = [0-9]+\\] `${name}`\n")
    message(FATAL_ERROR "kxprofile.pdb has no public symbol ${name}:\n${out}")
  endif()
endforeach()
# A debugger's view: each export's address resolves to its name through
# the PDB found by the DLL's debug directory (the stripped DLL has no
# symbols of its own: without the PDB, llvm-symbolizer knows none).
find_program(symbolizer NAMES llvm-symbolizer llvm-symbolizer-14 REQUIRED)
run("${readobj}" --file-headers "${tree}/bin/kxprofile.dll")
string(REGEX MATCH "ImageBase: 0x([0-9A-F]+)" _ "${out}")
set(base "${CMAKE_MATCH_1}")
run("${readobj}" --coff-exports "${tree}/bin/kxprofile.dll")
string(REGEX MATCHALL "Name: [^\n]+\n *RVA: 0x[0-9A-F]+" exports "${out}")
list(LENGTH exports count)
if(NOT count EQUAL 4 OR NOT base)
  message(FATAL_ERROR "no image base or not four exports in kxprofile.dll:\n${out}")
endif()
foreach(export IN LISTS exports)
  string(REGEX MATCH "Name: ([^\n]+)\n *RVA: 0x([0-9A-F]+)" _ "${export}")
  set(name "${CMAKE_MATCH_1}")
  math(EXPR address "0x${base} + 0x${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
  run("${symbolizer}" "--obj=${tree}/bin/kxprofile.dll" "${address}")
  string(REGEX REPLACE "\n.*" "" resolved "${out}")
  string(REGEX REPLACE "^_(.*)@[0-9]+$" "\\1" plain "${name}")
  if(NOT resolved STREQUAL plain)
    message(FATAL_ERROR "${name} at ${address} resolves to ${resolved} through kxprofile.pdb")
  endif()
endforeach()
message(STATUS "${top}: kxprofile.pdb matches the DLL (${dll_guid}, age ${dll_age}) and names its exports")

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
    -P "${SOURCE}/tests/packages/msvc_consumer.cmake")
message(STATUS "the MSVC-ABI consumer answers from the unpacked ${top}")
