# The README's "Shipping your own values", as a vendor walks it, in a folder
# of their own and with every file named relative to it: a first build with
# the demo key, a key of their own with a passphrase, the same build folder
# reconfigured with it, a signed table checked and embedded into the file a
# host linked with -lkxprofile loads (libkxprofile.so.0, the SONAME), that
# host and kxquery served from it, and the fallback file for a library
# without a table. (The tools are this build's: they work with any key.)
# cmake -DSOURCE=<source> -DDEPS=<crypto prefix> -DKXSIGN=<kxsign> -DKXQUERY=<kxquery>
#       -DCC=<C compiler> -DWORK=<dir> -P workflow_check.cmake
cmake_minimum_required(VERSION 3.21)
include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(RUN_DIRECTORY "${WORK}")

function(expect what expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${what}: expected\n${expected}\nbut got\n${out}")
  endif()
endfunction()

# The first build: the library with the demo key, and its warning, each line
# of it whole.
set(configure "${CMAKE_COMMAND}" -S "${SOURCE}" -B build/release -DCMAKE_BUILD_TYPE=Release
    "-DKXPROFILE_DEPS_PREFIX=${DEPS}" -DKXPROFILE_BUILD_TESTS=OFF -DKXPROFILE_BUILD_TOOLS=OFF)
execute_process(COMMAND ${configure} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_VARIABLE warning)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure with the demo key failed:\n${warning}")
endif()
foreach(line IN ITEMS
        "   [*][*][*] kxprofile is built with the DEMO public key[.] [*][*][*]\n"
        "   this library will accept[.] Use it for demos and tests only, and build real\n"
        "   libraries with -DKXPROFILE_PUBLIC_KEY=<your key> [(]see kxsign keygen[)][.]\n")
  if(NOT warning MATCHES "${line}")
    message(FATAL_ERROR "the demo key's warning, not line by line as written:\n${warning}")
  endif()
endforeach()

file(WRITE "${WORK}/pass.txt" "a vendor's passphrase\n")
file(WRITE "${WORK}/profile.txt"
     "# the vendor's values\ngreeting=hello\nedition=Édition Pro\nseats=25\n")
run("${KXSIGN}" keygen --passphrase-file pass.txt signing.key signing.pub)
run(${configure} -DKXPROFILE_PUBLIC_KEY=signing.pub)
file(STRINGS "${WORK}/build/release/CMakeCache.txt" key REGEX "^KXPROFILE_PUBLIC_KEY:")
if(NOT key STREQUAL "KXPROFILE_PUBLIC_KEY:FILEPATH=${WORK}/signing.pub")
  message(FATAL_ERROR "reconfigured with signing.pub, the build has ${key}")
endif()
run("${CMAKE_COMMAND}" --build build/release --target kxprofile --parallel 2)

run("${KXSIGN}" table --passphrase-file pass.txt signing.key profile.txt table.bin)
run("${KXSIGN}" check signing.pub table.bin)
expect("kxsign check of the table"
       "line 1: stored as key \"greeting\"\nline 2: stored as key \"edition\"\nline 3: stored as key \"seats\"\n3 stored, 0 skipped\n")
file(MAKE_DIRECTORY "${WORK}/dist")
run("${KXSIGN}" embed table.bin build/release/libkxprofile.so.0 dist/libkxprofile.so.0)
if(IS_SYMLINK "${WORK}/dist/libkxprofile.so.0")
  message(FATAL_ERROR "dist/libkxprofile.so.0 is a link, not the library file")
endif()
run("${KXQUERY}" --library dist/libkxprofile.so.0 profile greeting edition seats other)
expect("kxquery on dist/libkxprofile.so.0"
       "greeting\t10\thello\nedition\t22\tÉdition Pro\nseats\t4\t25\nother\t0\t\n")

# A host of the vendor's, linked with -lkxprofile against the build, run
# with the embedded copy on its library path.
run("${CC}" "${SOURCE}/examples/consumer/consumer.c" "-I${SOURCE}/include" -Lbuild/release
    -lkxprofile -o dist/consumer)
run("${CMAKE_COMMAND}" -E env LD_LIBRARY_PATH=dist dist/consumer seats)
expect("the linked host" "profile seats: 425\nversion App: 0 \n")

# The fallback file, for a library without a table: beside the host, read
# by the library built with the vendor's key.
run("${KXSIGN}" ini --passphrase-file pass.txt signing.key profile.txt kxprofile_r.data)
run("${KXSIGN}" check signing.pub kxprofile_r.data)
expect("kxsign check of the fallback file"
       "read as UTF-16LE, as its byte-order mark says: no code page applies\nline 2: key \"greeting\": served: \"hello\"\nline 3: key \"edition\": served: \"Édition Pro\"\nline 4: key \"seats\": served: \"25\"\n3 served, 0 skipped\n")
file(MAKE_DIRECTORY "${WORK}/fallback")
file(COPY_FILE "${WORK}/build/release/libkxprofile.so.0" "${WORK}/fallback/libkxprofile.so.0")
file(COPY_FILE "${WORK}/dist/consumer" "${WORK}/fallback/consumer")
file(COPY_FILE "${WORK}/kxprofile_r.data" "${WORK}/fallback/kxprofile_r.data")
run("${CMAKE_COMMAND}" -E env LD_LIBRARY_PATH=fallback fallback/consumer greeting)
expect("the linked host on the fallback file" "profile greeting: 10hello\nversion App: 0 \n")
message(STATUS "the workflow works as written")
