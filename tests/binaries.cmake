# What the built binaries carry: a private copy of the crypto that no host
# can see or change, and the hardening of cmake/Hardening.cmake.

# A host that uses the system's shared LibTomCrypt with GMP itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KX_SYSTEM_TOMCRYPT IMPORTED_TARGET libtomcrypt)
if(KX_SYSTEM_TOMCRYPT_FOUND)
  add_executable(crypto_host hosts/crypto_host.c)
  target_include_directories(crypto_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(crypto_host PRIVATE PkgConfig::KX_SYSTEM_TOMCRYPT ${CMAKE_DL_LIBS})
  kxprofile_use_library_loader(crypto_host)
  target_sources(kxprofile_process_tests PRIVATE process/host_crypto_test.cpp)
  target_compile_definitions(kxprofile_process_tests PRIVATE
    KX_CRYPTO_HOST="$<TARGET_FILE:crypto_host>")
  add_dependencies(kxprofile_process_tests crypto_host)
else()
  message(WARNING "libtomcrypt-dev is not installed: the test of a host using its own "
                  "LibTomCrypt is left out (./build.sh deps installs it)")
endif()

target_sources(kxprofile_process_tests PRIVATE process/binary_hardening_test.cpp)
set(kx_hardened "$<TARGET_FILE:kxprofile>" "$<TARGET_FILE:kxprofile_testlib>"
    "$<TARGET_FILE:kxsign>" "$<TARGET_FILE:kxquery>")
set(kx_archives "$<TARGET_FILE:kxprofile_core>" "$<TARGET_FILE:kxsign_lib>"
    "${KXPROFILE_TOMCRYPT_ARCHIVE}" "${KXPROFILE_TOMMATH_ARCHIVE}")
target_compile_definitions(kxprofile_process_tests PRIVATE
  KX_LIBRARY="$<TARGET_FILE:kxprofile>"
  KX_MULTIARCH="${CMAKE_LIBRARY_ARCHITECTURE}"
  # Lists joined with "|": a ";" would split the definitions.
  "KX_CRYPTO_ARCHIVES=\"${KXPROFILE_TOMCRYPT_ARCHIVE}|${KXPROFILE_TOMMATH_ARCHIVE}\""
  "KX_HARDENED_BINARIES=\"$<JOIN:${kx_hardened},|>\""
  "KX_HARDENED_ARCHIVES=\"$<JOIN:${kx_archives},|>\""
  "KX_OPTIMISED_BUILD=$<IF:$<CONFIG:Release,RelWithDebInfo,MinSizeRel,None>,true,false>")
add_dependencies(kxprofile_process_tests kxprofile)

# The private crypto comes from the pinned sources only, or from a prefix
# that holds the archives: a configure stops, saying why, on a prefix that
# holds something else, and on a fetched file whose SHA-256 is not the pinned
# one (here a tampered .dsc in the cache, refused before any network).
set(kx_nc "${CMAKE_CURRENT_BINARY_DIR}/no-crypto")
file(MAKE_DIRECTORY "${kx_nc}/foreign-prefix" "${kx_nc}/tampered-cache")
file(WRITE "${kx_nc}/foreign-prefix/README" "archives of someone else's, not these\n")
file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/debian-sources.pins" kx_dsc_pin
     REGEX "^libtommath [^ ]+ [^ ]+\\.dsc ")
string(REGEX REPLACE "^libtommath [^ ]+ ([^ ]+) .*" "\\1" kx_dsc "${kx_dsc_pin}")
file(WRITE "${kx_nc}/tampered-cache/${kx_dsc}" "Format: 3.0 (quilt)\nSource: libtommath\n")
string(REGEX REPLACE "([.+])" "[\\1]" kx_dsc_re "${kx_dsc}")
set(crypto_cases
  "foreign prefix|-DKXPROFILE_DEPS_PREFIX=${kx_nc}/foreign-prefix|no libtomcrypt.a and libtommath.a"
  "tampered source|-DKXPROFILE_SOURCES_CACHE=${kx_nc}/tampered-cache|${kx_dsc_re} has SHA-256 [0-9a-f]+, not the pinned [0-9a-f]+: refusing it")
foreach(entry IN LISTS crypto_cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 option)
  list(GET fields 2 expected)
  string(REPLACE " " "[ \n]+" expected "${expected}")
  string(REPLACE " " "-" dir "${name}")
  add_test(NAME "CryptoArchives.ConfigureStops.${name}"
           COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}"
                   -B "${kx_nc}/${dir}" "${option}" -DKXPROFILE_BUILD_TESTS=OFF
                   -DKXPROFILE_BUILD_TOOLS=OFF)
  set_tests_properties("CryptoArchives.ConfigureStops.${name}" PROPERTIES
    PASS_REGULAR_EXPRESSION "${expected}")
endforeach()

# Unpacked sources (the Debian package's orig components) must be the pinned
# versions.
foreach(pkg IN ITEMS libtommath libtomcrypt)
  file(WRITE "${kx_nc}/other-version/${pkg}/debian/changelog"
       "${pkg} (0.1-1) unstable; urgency=medium\n")
endforeach()
add_test(NAME CryptoArchives.BuildRefusesSourcesOfAnotherVersion
         COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-crypto.sh"
                 --sources "${kx_nc}/other-version/libtommath" "${kx_nc}/other-version/libtomcrypt"
                 "${kx_nc}/other-version/prefix")
set_tests_properties(CryptoArchives.BuildRefusesSourcesOfAnotherVersion PROPERTIES
  PASS_REGULAR_EXPRESSION "^build-crypto: [^\n]*libtommath is libtommath 0[.]1-1, not the pinned [^\n]+\n$")
