# The tests built for Windows: the library's logic as a test program, and C
# hosts that load the DLL by path or link its import library. They run under
# Wine; the Linux test build runs the hosts against the DLL case by case.

# Each program runs through support/wine_launcher.sh, which starts it again only when
# Wine failed to start it at all; a test that ran is never run again.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/wine_launcher.sh"
      ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_target_properties(kxprofile_tests PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
gtest_discover_tests(kxprofile_tests DISCOVERY_TIMEOUT 120)

# The conversions into a caller's buffer once more in a code page that takes
# more bytes than units: 932, which Wine takes from the locale.
set(KX_TEST_LOCALES "${CMAKE_CURRENT_BINARY_DIR}/locales")
add_custom_command(OUTPUT "${KX_TEST_LOCALES}/.stamp"
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/make_locales.sh" "${KX_TEST_LOCALES}"
  DEPENDS make_locales.sh COMMENT "Making the test locales")
add_custom_target(kxtest_locales ALL DEPENDS "${KX_TEST_LOCALES}/.stamp")
foreach(locale IN ITEMS ja_JP.WINDOWS-31J)
  add_test(NAME AsciiRunTest.InTheCodePageOf.${locale}
           COMMAND kxprofile_tests --gtest_filter=AsciiRunTest.*)
  set_tests_properties(AsciiRunTest.InTheCodePageOf.${locale} PROPERTIES
    ENVIRONMENT "LC_ALL=${locale};LOCPATH=${KX_TEST_LOCALES}"
    PASS_REGULAR_EXPRESSION "PASSED.*2 tests" FAIL_REGULAR_EXPRESSION "FAILED")
endforeach()

add_executable(win_host hosts/profile_host.c)
target_include_directories(win_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
set_target_properties(win_host PROPERTIES OUTPUT_NAME profile_host)
kxprofile_use_library_loader(win_host)

add_executable(linked_host hosts/linked_host.c)
target_include_directories(linked_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
target_link_libraries(linked_host PRIVATE kxprofile_testlib)
set_target_properties(linked_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      "${CMAKE_CURRENT_BINARY_DIR}/lib")
add_test(NAME LinkedHost.CallsEveryExportThroughTheImportLibrary COMMAND linked_host)
# (After the launcher's line for each start it made again, if any.)
set_tests_properties(LinkedHost.CallsEveryExportThroughTheImportLibrary PROPERTIES
  PASS_REGULAR_EXPRESSION "^(wine_launcher: [^\n]*\n)*0 -1 0 -1\r?\n$")

# Test discovery and the tests run in the build's own Wine prefix, never in
# the one the shell names or in ~/.wine.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kx_build_prefix "${KXPROFILE_WINE64_PREFIX}")
else()
  set(kx_build_prefix "${KXPROFILE_WINE_PREFIX}")
endif()
add_test(NAME WinePrefix.TestsNeverUseTheUsersOwnPrefix
         COMMAND "${CMAKE_COMMAND}"
                 "-DEMULATOR=$<JOIN:$<TARGET_PROPERTY:kxprofile_tests,CROSSCOMPILING_EMULATOR>,|>"
                 "-DPROGRAM=$<TARGET_FILE:kxprofile_tests>" "-DBUILD_PREFIX=${kx_build_prefix}"
                 "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix-check"
                 -P "${CMAKE_CURRENT_SOURCE_DIR}/checks/wine_prefix_check.cmake")

# The DLL and probe the Linux tests of kxsign embed's PE support run under Wine.
add_library(kxpe_fixture SHARED hosts/kxpe_fixture.c hosts/kxpe_fixture.rc)
set_target_properties(kxpe_fixture PROPERTIES PREFIX "")
add_executable(kxpe_probe hosts/kxpe_probe.c)
target_link_options(kxpe_probe PRIVATE -municode)
target_link_libraries(kxpe_probe PRIVATE version)
# What Explorer shows of the DLL and the tools (VERSIONINFO strings) and
# their manifests, for the zip check.
add_executable(version_probe hosts/version_probe.c)
target_link_options(version_probe PRIVATE -municode)
target_link_libraries(version_probe PRIVATE version)

# An MSVC-ABI host, built with clang-cl and lld-link against kxprofile.lib,
# run against the DLL that carries the signed test table.
find_program(KXPROFILE_CLANG_CL NAMES clang-cl clang-cl-14 PATHS /usr/lib/llvm-14/bin)
string(REPLACE ";" "|" kx_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME MsvcConsumer.EveryExportThroughKxprofileLib
         COMMAND "${CMAKE_COMMAND}" "-DCLANG_CL=${KXPROFILE_CLANG_CL}"
                 "-DLLD_LINK=${KXPROFILE_LLD_LINK}" "-DMACHINE=${KXPROFILE_MSVC_MACHINE}"
                 "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DLIBDIR=${CMAKE_CURRENT_BINARY_DIR}/tabled"
                 "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/msvc-consumer" "-DEMULATOR=${kx_emulator}"
                 -P "${CMAKE_CURRENT_SOURCE_DIR}/packages/msvc_consumer.cmake")

# Two builds of these sources in different folders give the same DLL, and
# packing a build twice gives the same zip.
add_test(NAME Reproducible.DllAndZipAreTheSameBytesInAnotherFolder
         COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DBUILD=${PROJECT_BINARY_DIR}"
                 "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/reproducible"
                 "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}" "-DBUILD_TYPE=${CMAKE_BUILD_TYPE}"
                 "-DDEPS=${KXPROFILE_DEPS_PREFIX}" "-DKEY=${KXPROFILE_PUBLIC_KEY}"
                 "-DTABLE=${KXPROFILE_TABLE}"
                 -P "${CMAKE_CURRENT_SOURCE_DIR}/packages/reproducible_check.cmake")

# Reads back the owner and DACL of the files kxsign.exe writes, for the
# Linux tests that run it under Wine (Wine has no icacls).
add_executable(dacl_probe hosts/dacl_probe.c)
target_link_options(dacl_probe PRIVATE -municode)
target_link_libraries(dacl_probe PRIVATE advapi32)

# Records the Windows code pages that the Linux conversions reproduce
# (scripts/codepage/record.sh runs it under Wine).
add_executable(cpprobe recorders/cpprobe/cpprobe.c)
