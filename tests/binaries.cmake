# What the built binaries carry: a private copy of the crypto that no host
# can see or change, and the hardening of cmake/Hardening.cmake.

# A host that uses the system's shared LibTomCrypt with GMP itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KX_SYSTEM_TOMCRYPT IMPORTED_TARGET libtomcrypt)
if(KX_SYSTEM_TOMCRYPT_FOUND)
  add_executable(crypto_host hosts/crypto_host.c)
  target_include_directories(crypto_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(crypto_host PRIVATE PkgConfig::KX_SYSTEM_TOMCRYPT ${CMAKE_DL_LIBS})
  target_sources(kxprofile_process_tests PRIVATE host_crypto_test.cpp)
  target_compile_definitions(kxprofile_process_tests PRIVATE
    KX_CRYPTO_HOST="$<TARGET_FILE:crypto_host>")
  add_dependencies(kxprofile_process_tests crypto_host)
else()
  message(WARNING "libtomcrypt-dev is not installed: the test of a host using its own "
                  "LibTomCrypt is left out (./build.sh deps installs it)")
endif()

target_sources(kxprofile_process_tests PRIVATE binary_hardening_test.cpp)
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

# A configure without the private crypto archives stops and says how to make
# them, instead of falling back to the shared system copy.
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/no-crypto/empty-prefix")
set(crypto_cases
  "no prefix||carries its own LibTomCrypt and LibTomMath"
  "empty prefix|${CMAKE_CURRENT_BINARY_DIR}/no-crypto/empty-prefix|no libtomcrypt.a and libtommath.a")
foreach(entry IN LISTS crypto_cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 prefix)
  list(GET fields 2 expected)
  string(REPLACE " " "[ \n]+" expected "${expected}")
  string(REPLACE " " "-" dir "${name}")
  add_test(NAME "CryptoArchives.ConfigureStops.${name}"
           COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}"
                   -B "${CMAKE_CURRENT_BINARY_DIR}/no-crypto/${dir}"
                   "-DKXPROFILE_DEPS_PREFIX=${prefix}" -DKXPROFILE_BUILD_TESTS=OFF
                   -DKXPROFILE_BUILD_TOOLS=OFF)
  set_tests_properties("CryptoArchives.ConfigureStops.${name}" PROPERTIES
    PASS_REGULAR_EXPRESSION "${expected}")
endforeach()
