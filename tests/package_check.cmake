# Installs the build into a fresh prefix and builds the example consumer
# against it in a clean folder, once through find_package and once through
# pkg-config, then runs both with no table and no data files.
# cmake -DBUILD=<build> -DSOURCE=<source> -DWORK=<dir> -P package_check.cmake
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
function(expect_answers program)
  run("${program}" greeting App)
  if(NOT out STREQUAL "profile greeting: 0\nversion App: 0 \n")
    message(FATAL_ERROR "${program} printed:\n${out}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}")
run("${CMAKE_COMMAND}" -S "${SOURCE}/examples/consumer" -B "${WORK}/cmake-consumer"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${WORK}/cmake-consumer")
expect_answers("${WORK}/cmake-consumer/consumer")

file(GLOB pc_dirs "${prefix}/lib*/pkgconfig" "${prefix}/lib/*/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
run(pkg-config --cflags --libs kxprofile)
separate_arguments(flags UNIX_COMMAND "${out}")
run(cc "${SOURCE}/examples/consumer/consumer.c" -o "${WORK}/pc-consumer" ${flags}
    "-Wl,-rpath,${prefix}/lib")
expect_answers("${WORK}/pc-consumer")
message(STATUS "package consumers ok")

# The same consumer built for Windows against the installed DLL, run under
# Wine, when a Windows build is given.
if(WINDOWS_BUILD)
  set(winprefix "${WORK}/windows-prefix")
  run("${CMAKE_COMMAND}" --install "${WINDOWS_BUILD}" --prefix "${winprefix}")
  run("${CMAKE_COMMAND}" -S "${SOURCE}/examples/consumer" -B "${WORK}/windows-consumer"
      "-DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-i686.cmake"
      "-Dkxprofile_DIR=${winprefix}/lib/cmake/kxprofile")
  run("${CMAKE_COMMAND}" --build "${WORK}/windows-consumer")
  file(COPY "${winprefix}/bin/kxprofile.dll" DESTINATION "${WORK}/windows-consumer")
  run(wine "${WORK}/windows-consumer/consumer.exe" greeting App)
  string(REPLACE "\r" "" out "${out}")
  if(NOT out STREQUAL "profile greeting: 0\nversion App: 0 \n")
    message(FATAL_ERROR "consumer.exe printed:\n${out}")
  endif()
  message(STATUS "Windows package consumer ok")
endif()

# The packages: a .deb of the Linux build, a .zip of the Windows one.
function(expect_package config generator expected)
  run(cpack --config "${config}" -G "${generator}" -B "${WORK}/packages-${generator}")
  file(GLOB package "${WORK}/packages-${generator}/*.deb" "${WORK}/packages-${generator}/*.zip")
  if(generator STREQUAL "DEB")
    run(dpkg-deb --contents "${package}")
  else()
    run("${CMAKE_COMMAND}" -E tar tf "${package}")
  endif()
  foreach(file IN LISTS expected)
    string(FIND "${out}" "${file}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${package} lacks ${file}:\n${out}")
    endif()
  endforeach()
endfunction()
expect_package("${BUILD}/CPackConfig.cmake" DEB
  "usr/lib/libkxprofile.so.0;usr/include/kxprofile.h;usr/bin/kxsign;usr/bin/kxquery;usr/lib/pkgconfig/kxprofile.pc;usr/lib/cmake/kxprofile/kxprofileConfig.cmake")
if(WINDOWS_BUILD)
  expect_package("${WINDOWS_BUILD}/CPackConfig.cmake" ZIP
    "bin/kxprofile.dll;lib/libkxprofile.dll.a;lib/kxprofile.def;include/kxprofile.h;lib/cmake/kxprofile/kxprofileConfig.cmake")
endif()
message(STATUS "packages ok")
