# Installs the build into a fresh prefix and checks the layout:
# cmake -DBUILD=<build dir> -DPREFIX=<dir> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(file IN ITEMS ${EXPECTED})
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "missing from the install: ${file}")
  endif()
endforeach()
message(STATUS "install layout ok")
