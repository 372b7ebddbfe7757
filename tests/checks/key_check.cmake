# Runs the build's public-key check on one file: cmake -DKEY=<file> -P key_check.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/BuiltInKey.cmake")
kxprofile_key_source("${KEY}" "${OUT}")
message(STATUS "accepted ${KEY}")
