# Installs the build into a fresh prefix, gives the installed library a table
# signed with the build's key (or, for a build with a vendor's key, as a
# Debian package build may have, with the demo key, which it must refuse),
# and builds the example consumer against it in a clean folder, once through
# find_package and once through pkg-config, and runs both.
# cmake -DBUILD=<build> -DSOURCE=<source> -DWORK=<dir> -P package_check.cmake
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
include("${CMAKE_CURRENT_LIST_DIR}/../checks/check_support.cmake")

file(STRINGS "${BUILD}/CMakeCache.txt" build_key REGEX "^KXPROFILE_PUBLIC_KEY:")
if(build_key MATCHES "(keys/demo-public|tests/data/vectors/test-public)\\.der$")
  private_key_of("${BUILD}" key)
  set(answers "profile greeting: 10hello\nversion App: 10 2.1.0\n")
else()
  set(key "${SOURCE}/keys/demo-private.der")
  set(answers "profile greeting: 0\nversion App: 10 2.1.0\n")
endif()
function(expect_answers program)
  get_filename_component(dir "${program}" DIRECTORY)
  file(WRITE "${dir}/kxver.data" "[App]\r\nver=2.1.0\r\n")
  run("${program}" greeting App)
  string(REPLACE "\r" "" out "${out}")
  if(NOT out STREQUAL answers)
    message(FATAL_ERROR "${program} printed:\n${out}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}")
file(WRITE "${WORK}/profile.txt" "greeting=hello\n")
run("${prefix}/bin/kxsign" table "${key}" "${WORK}/profile.txt" "${WORK}/table.bin")
file(GLOB library "${prefix}/lib*/libkxprofile.so.*.*.*" "${prefix}/lib/*/libkxprofile.so.*.*.*")
get_filename_component(libdir "${library}" DIRECTORY)
run("${prefix}/bin/kxsign" embed "${WORK}/table.bin" "${library}" "${library}")
run("${CMAKE_COMMAND}" -S "${SOURCE}/examples/consumer" -B "${WORK}/cmake-consumer"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${WORK}/cmake-consumer")
expect_answers("${WORK}/cmake-consumer/consumer")

file(GLOB pc_dirs "${prefix}/lib*/pkgconfig" "${prefix}/lib/*/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
# A relocatable kxprofile.pc finds the moved tree by itself; one built for
# a system package names the configured prefix, which pkg-config is told.
file(STRINGS "${BUILD}/CMakeCache.txt" relocatable REGEX "^KXPROFILE_RELOCATABLE_PC:")
set(define "")
if(relocatable MATCHES "=(OFF|FALSE|0|NO)$")
  file(STRINGS "${BUILD}/CMakeCache.txt" configured REGEX "^CMAKE_INSTALL_PREFIX:")
  string(REGEX REPLACE "^[^=]*=" "" configured "${configured}")
  run(pkg-config --variable=prefix kxprofile)
  string(STRIP "${out}" pc_prefix)
  if(NOT pc_prefix STREQUAL configured)
    message(FATAL_ERROR "kxprofile.pc has prefix ${pc_prefix}, not ${configured}")
  endif()
  set(define "--define-variable=prefix=${prefix}")
endif()
run(pkg-config ${define} --cflags --libs kxprofile)
separate_arguments(flags UNIX_COMMAND "${out}")
run(cc "${SOURCE}/examples/consumer/consumer.c" -o "${WORK}/pc-consumer" ${flags}
    "-Wl,-rpath,${libdir}")
expect_answers("${WORK}/pc-consumer")
message(STATUS "package consumers ok")

# The same consumer built for Windows against the installed DLL, run under
# Wine, when a Windows build is given.
if(WINDOWS_BUILD)
  set(winprefix "${WORK}/windows-prefix")
  run("${CMAKE_COMMAND}" --install "${WINDOWS_BUILD}" --prefix "${winprefix}")
  run("${CMAKE_COMMAND}" -S "${SOURCE}/examples/consumer" -B "${WORK}/windows-consumer"
      "-DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-i686.cmake" "-DKXPROFILE_WINE_PREFIX=${WINE_PREFIX}"
      "-Dkxprofile_DIR=${winprefix}/lib/cmake/kxprofile")
  run("${CMAKE_COMMAND}" --build "${WORK}/windows-consumer")
  private_key_of("${WINDOWS_BUILD}" key)
  run("${prefix}/bin/kxsign" table "${key}" "${WORK}/profile.txt" "${WORK}/windows-table.bin")
  run("${prefix}/bin/kxsign" embed "${WORK}/windows-table.bin" "${winprefix}/bin/kxprofile.dll"
      "${WORK}/windows-consumer/kxprofile.dll")
  file(WRITE "${WORK}/windows-consumer/kxver.data" "[App]\r\nver=2.1.0\r\n")
  run(env WINEARCH=win32 "WINEPREFIX=${WINE_PREFIX}" wine "${WORK}/windows-consumer/consumer.exe"
      greeting App)
  string(REPLACE "\r" "" out "${out}")
  if(NOT out STREQUAL answers)
    message(FATAL_ERROR "consumer.exe printed:\n${out}")
  endif()
  message(STATUS "Windows package consumer ok")
endif()

# The Windows package: a .zip of the Windows build (the Linux packages are
# Debian's, tested by deb_install_check.sh).
function(expect_package config generator expected)
  run(cpack --config "${config}" -G "${generator}" -B "${WORK}/packages-${generator}")
  file(GLOB package "${WORK}/packages-${generator}/*.zip")
  run("${CMAKE_COMMAND}" -E tar tf "${package}")
  foreach(file IN LISTS expected)
    string(FIND "${out}" "${file}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${package} lacks ${file}:\n${out}")
    endif()
  endforeach()
endfunction()
if(WINDOWS_BUILD)
  expect_package("${WINDOWS_BUILD}/CPackConfig.cmake" ZIP
    "bin/kxprofile.dll;lib/libkxprofile.dll.a;lib/kxprofile.def;include/kxprofile.h;lib/cmake/kxprofile/kxprofileConfig.cmake")
endif()
message(STATUS "packages ok")
