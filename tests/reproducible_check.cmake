# Builds the DLL, kxquery.exe and kxsign.exe a second time, from a copy of the sources in
# another folder into another build folder, and checks that the DLL, its
# debug file, both import libraries and the two tools are the same bytes as the
# first build's; then packs
# the first build twice, at different times and in different time zones, and
# checks that the two zips are the same bytes.
#   cmake -DSOURCE=<repo> -DBUILD=<first build> -DWORK=<dir> -DTOOLCHAIN=<file>
#         -DBUILD_TYPE=<type> -DDEPS=<deps prefix> -DKEY=<public key> -DTABLE=<table or "">
#         -P reproducible_check.cmake
file(REMOVE_RECURSE "${WORK}")
include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")

# Another folder, of another length, for the sources and for the build.
set(copy "${WORK}/another-checkout-of-the-sources")
foreach(entry IN ITEMS CMakeLists.txt README.md LICENSE THIRD-PARTY-NOTICES.txt cmake docs
                       include keys src tools)
  file(COPY "${SOURCE}/${entry}" DESTINATION "${copy}")
endforeach()
set(second "${WORK}/b")
run("${CMAKE_COMMAND}" -S "${copy}" -B "${second}" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DKXPROFILE_DEPS_PREFIX=${DEPS}"
    "-DKXPROFILE_PUBLIC_KEY=${KEY}" "-DKXPROFILE_TABLE=${TABLE}"
    -DKXPROFILE_BUILD_TESTS=OFF -DKXPROFILE_BUILD_TOOLS=ON)
run("${CMAKE_COMMAND}" --build "${second}" --target kxprofile kxquery kxsign)

foreach(file IN ITEMS kxprofile.dll kxprofile.dll.debug libkxprofile.dll.a kxprofile.lib
                      tools/kxquery/kxquery.exe tools/kxsign/kxsign.exe)
  if(NOT EXISTS "${BUILD}/${file}" OR NOT EXISTS "${second}/${file}")
    message(FATAL_ERROR "${file} is missing from one of the builds")
  endif()
  file(SHA256 "${BUILD}/${file}" first_hash)
  file(SHA256 "${second}/${file}" second_hash)
  if(NOT first_hash STREQUAL second_hash)
    message(FATAL_ERROR "${file} differs between ${BUILD} and ${second}")
  endif()
  message(STATUS "${file}: the same bytes in both builds (${first_hash})")
endforeach()

# The zip: made twice from the first build, in different zones, a second apart.
set(zips "")
foreach(zone IN ITEMS UTC Asia/Tokyo)
  string(REPLACE "/" "-" zone_name "${zone}")
  set(packed "${WORK}/zip-${zone_name}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
  run("${CMAKE_COMMAND}" -E env "TZ=${zone}" cpack --config "${BUILD}/CPackConfig.cmake"
      -G ZIP -B "${packed}")
  file(GLOB zip "${packed}/*.zip")
  list(LENGTH zip count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made no single zip in ${packed}: ${zip}")
  endif()
  list(APPEND zips "${zip}")
endforeach()
list(GET zips 0 first_zip)
list(GET zips 1 second_zip)
file(SHA256 "${first_zip}" first_hash)
file(SHA256 "${second_zip}" second_hash)
if(NOT first_hash STREQUAL second_hash)
  message(FATAL_ERROR "${first_zip} and ${second_zip} differ")
endif()
message(STATUS "the zip: the same bytes both times (${first_hash})")
