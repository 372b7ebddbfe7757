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
include("${CMAKE_CURRENT_LIST_DIR}/../checks/check_support.cmake")

# Another folder, of another length, for the sources and for the build.
set(copy "${WORK}/another-checkout-of-the-sources")
foreach(entry IN ITEMS CMakeLists.txt README.md LICENSE THIRD-PARTY-NOTICES.txt cmake docs
                       include keys scripts src tools)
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

# kxprofile.pdb records the folder it was linked in and its own path, so
# its bytes follow the build folder; but its GUID and age, which a debugger
# matches against the DLL's, are the same: any build's PDB fits the DLL.
find_program(pdbutil NAMES llvm-pdbutil llvm-pdbutil-14 REQUIRED)
set(identities "")
foreach(build IN ITEMS "${BUILD}" "${second}")
  run("${pdbutil}" dump -summary "${build}/kxprofile.pdb")
  if(NOT out MATCHES "\n *Age: ([0-9]+)\n")
    message(FATAL_ERROR "no age in ${build}/kxprofile.pdb:\n${out}")
  endif()
  set(age "${CMAKE_MATCH_1}")
  if(NOT out MATCHES "\n *GUID: ({[0-9A-F-]+})\n")
    message(FATAL_ERROR "no GUID in ${build}/kxprofile.pdb:\n${out}")
  endif()
  list(APPEND identities "${CMAKE_MATCH_1} age ${age}")
endforeach()
list(GET identities 0 first_identity)
list(GET identities 1 second_identity)
if(NOT first_identity STREQUAL second_identity)
  message(FATAL_ERROR "kxprofile.pdb is ${first_identity} in one build, ${second_identity} in the other")
endif()
message(STATUS "kxprofile.pdb: GUID and age ${first_identity} in both builds")
# Linked again in the same folder, a second later: the same PDB bytes.
file(SHA256 "${second}/kxprofile.pdb" before)
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
file(REMOVE "${second}/kxprofile.dll")
run("${CMAKE_COMMAND}" --build "${second}" --target kxprofile)
file(SHA256 "${second}/kxprofile.pdb" after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "kxprofile.pdb differs after linking again in ${second}")
endif()
message(STATUS "kxprofile.pdb: the same bytes when linked again in the same folder")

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
