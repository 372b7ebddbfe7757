# A build given a table signed for another key than its own fails before the
# library links, with kxsign embed's message, and keeps failing until key or
# table change; with the table's own key it builds a library that serves it.
#   cmake -DSOURCE=<repo> -DWORK=<dir> -DDEPS=<deps prefix> -DKXSIGN=<kxsign>
#         [-DTOOLCHAIN=<file>] -P table_key_build_check.cmake
# KXSIGN may start with an emulator, its words apart by "|".
file(REMOVE_RECURSE "${WORK}")
string(REPLACE "|" ";" KXSIGN "${KXSIGN}")
include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
set(table "${SOURCE}/tests/data/tables/basic.table")  # signed with the test key
set(test_key "${SOURCE}/tests/data/vectors/test-public.der")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" ${toolchain} -DCMAKE_BUILD_TYPE=Release
    "-DKXPROFILE_DEPS_PREFIX=${DEPS}" "-DKXPROFILE_TABLE=${table}"
    -DKXPROFILE_BUILD_TESTS=OFF -DKXPROFILE_BUILD_TOOLS=OFF)

# The demo key, which the table is not signed for: twice refused.
foreach(attempt IN ITEMS first second)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target kxprofile
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " all "${out} ${err}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "the ${attempt} build with a table for another key succeeded:\n${all}")
  endif()
  if(NOT all MATCHES "no line verifies with the key -DKXPROFILE_PUBLIC_KEY=[^ ]*demo-public.der SHA256:214780adcd2d5430")
    message(FATAL_ERROR "the ${attempt} build failed without naming the key:\n${all}")
  endif()
  file(GLOB built "${WORK}/libkxprofile.so*" "${WORK}/kxprofile.dll")
  if(built)
    message(FATAL_ERROR "a library was left after the ${attempt} refused build: ${built}")
  endif()
  message(STATUS "${attempt} build refused: ${all}")
endforeach()

# The table's own key: built, and the library serves the table.
run("${CMAKE_COMMAND}" "-DKXPROFILE_PUBLIC_KEY=${test_key}" "${WORK}")
run("${CMAKE_COMMAND}" --build "${WORK}" --target kxprofile)
file(GLOB built "${WORK}/libkxprofile.so.*.*.*" "${WORK}/kxprofile.dll")
run("${KXSIGN}" check "${test_key}" "${built}")
if(NOT out MATCHES "is the library's built-in key\n.*\n[1-9][0-9]* stored, 0 skipped")
  message(FATAL_ERROR "the library built with the table's key does not serve it:\n${out}")
endif()
message(STATUS "built with the table's key: ${built}")
