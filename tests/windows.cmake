# The tests built for Windows: the library's logic as a test program, and C
# hosts that load the DLL by path or link its import library. They run under
# Wine; the Linux test build runs the hosts against the DLL case by case.
gtest_discover_tests(kxprofile_tests DISCOVERY_TIMEOUT 120)

add_executable(win_host hosts/profile_host.c)
target_include_directories(win_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
set_target_properties(win_host PROPERTIES OUTPUT_NAME profile_host)

add_executable(linked_host hosts/linked_host.c)
target_include_directories(linked_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
target_link_libraries(linked_host PRIVATE kxprofile_testlib)
set_target_properties(linked_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      "${CMAKE_CURRENT_BINARY_DIR}/lib")
add_test(NAME LinkedHost.CallsEveryExportThroughTheImportLibrary COMMAND linked_host)
set_tests_properties(LinkedHost.CallsEveryExportThroughTheImportLibrary PROPERTIES
  PASS_REGULAR_EXPRESSION "^0 -1 0 -1\r?\n$")

# The DLL and probe the Linux tests of kxsign embed's PE support run under Wine.
add_library(kxpe_fixture SHARED hosts/kxpe_fixture.c hosts/kxpe_fixture.rc)
set_target_properties(kxpe_fixture PROPERTIES PREFIX "")
add_executable(kxpe_probe hosts/kxpe_probe.c)
target_link_options(kxpe_probe PRIVATE -municode)
target_link_libraries(kxpe_probe PRIVATE version)

# Reads back the owner and DACL of the files kxsign.exe writes, for the
# Linux tests that run it under Wine (Wine has no icacls).
add_executable(dacl_probe hosts/dacl_probe.c)
target_link_options(dacl_probe PRIVATE -municode)
target_link_libraries(dacl_probe PRIVATE advapi32)
