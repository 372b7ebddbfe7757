# Runs a test program through the emulator that test discovery and every
# test of the Windows build use, from a shell whose WINEPREFIX names the
# user's own prefix and whose HOME has a ~/.wine to lose, and checks that the
# program ran in the build's prefix and neither of the user's was touched.
#   cmake -DEMULATOR=<a|b|c> -DPROGRAM=<exe> -DBUILD_PREFIX=<dir> -DWORK=<dir>
#         -P wine_prefix_check.cmake
include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home")
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(NOT emulator MATCHES "WINEPREFIX=${BUILD_PREFIX}(;|$)")
  message(FATAL_ERROR "the emulator does not name the build's prefix ${BUILD_PREFIX}: ${EMULATOR}")
endif()
run("${CMAKE_COMMAND}" -E env "HOME=${WORK}/home" "WINEPREFIX=${WORK}/users-prefix"
    ${emulator} "${PROGRAM}" --gtest_list_tests)
if(NOT out MATCHES "AsciiRunTest\\.")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests printed:\n${out}")
endif()
foreach(users IN ITEMS "${WORK}/users-prefix" "${WORK}/home/.wine")
  if(EXISTS "${users}")
    message(FATAL_ERROR "running ${PROGRAM} made ${users}")
  endif()
endforeach()
message(STATUS "the tests run in ${BUILD_PREFIX}, whatever the shell's WINEPREFIX")
