# Hardening: allocation failures on every road, hostile data files and
# arguments, and loading the library again and again in one process.
# Included from tests/CMakeLists.txt before its Windows branch, so that the
# Windows build makes the reloading host that the Linux tests run under Wine.

if(WIN32)
  add_executable(win_reload_host hosts/reload_host.c)
  target_include_directories(win_reload_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
  set_target_properties(win_reload_host PROPERTIES OUTPUT_NAME reload_host)
  kxprofile_use_library_loader(win_reload_host)
  return()
endif()

add_executable(reload_host hosts/reload_host.c)
target_include_directories(reload_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
target_link_libraries(reload_host PRIVATE ${CMAKE_DL_LIBS})
kxprofile_use_library_loader(reload_host)

# The library's code and exports with a counting allocator that can fail.
add_executable(alloc_fail hosts/alloc_fail.cpp
  "${PROJECT_SOURCE_DIR}/src/profile/exports.cpp"
  "${PROJECT_SOURCE_DIR}/src/datafiles/exports.cpp"
  "${PROJECT_SOURCE_DIR}/src/ansi/exports.cpp"
  "${PROJECT_SOURCE_DIR}/tools/kxsign/utf.cpp")
target_include_directories(alloc_fail PRIVATE "${PROJECT_SOURCE_DIR}/tools/kxsign")
target_link_libraries(alloc_fail PRIVATE kxtest_key kxprofile_core)
kxprofile_warnings(alloc_fail)

find_program(KX_VALGRIND valgrind)

add_executable(kxprofile_hardening_tests hardening/fault_injection_test.cpp hardening/hostile_inputs_test.cpp
               hardening/reload_test.cpp hardening/data_file_streaming_test.cpp support/hosts.cpp)
target_link_libraries(kxprofile_hardening_tests PRIVATE kxtest_key kxtest_support
                      GTest::gtest_main)
target_compile_definitions(kxprofile_hardening_tests PRIVATE
  KX_KXSIGN="$<TARGET_FILE:kxsign>"
  KX_TEST_LIBRARY="$<TARGET_FILE:kxprofile_testlib>"
  KX_TABLED_LIBRARY="$<TARGET_FILE:kxprofile_tabled>"
  KX_UNVERIFIED_LIBRARY="$<TARGET_FILE:kxprofile_unverified>"
  KX_ALLOC_FAIL="$<TARGET_FILE:alloc_fail>"
  KX_RELOAD_HOST="$<TARGET_FILE:reload_host>"
  KX_TEST_LOCALES="${CMAKE_CURRENT_BINARY_DIR}/locales")
if(KX_VALGRIND)
  target_compile_definitions(kxprofile_hardening_tests PRIVATE KX_VALGRIND="${KX_VALGRIND}")
endif()
if(KXPROFILE_WINDOWS_TESTS)
  target_compile_definitions(kxprofile_hardening_tests PRIVATE
    KX_WINDOWS_TESTS_DIR="${KXPROFILE_WINDOWS_TESTS}")
endif()
if(KXPROFILE_WINDOWS64_TESTS)
  target_compile_definitions(kxprofile_hardening_tests PRIVATE ${KX_WINDOWS64_DEFINITIONS})
endif()
add_dependencies(kxprofile_hardening_tests kxsign profile_host reload_host alloc_fail
                 kxprofile_testlib kxprofile_tabled kxprofile_unverified kxtest_locales)
kxprofile_warnings(kxprofile_hardening_tests)
gtest_discover_tests(kxprofile_hardening_tests DISCOVERY_TIMEOUT 60)
