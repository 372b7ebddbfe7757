# LibTomCrypt with LibTomMath as its math provider: private copies, linked
# statically with every symbol hidden, built by scripts/build-crypto.sh from
# the Debian sources pinned (version and SHA-256 of every file) in
# scripts/debian-sources.pins. The library never links the shared system
# copy, whose process-wide state a host may use itself.
#
# Without KXPROFILE_DEPS_PREFIX, configure builds the archives into
# <build>/crypto, fetching the pinned sources into KXPROFILE_SOURCES_CACHE
# (or taking them from there). A prefix that the script made (it holds
# kxdeps.stamp) or that does not hold the archives yet is brought up to date
# the same way; one with archives of its own and no stamp is used as it is.
set(KXPROFILE_DEPS_PREFIX "" CACHE PATH
    "Prefix holding libtomcrypt.a and libtommath.a for this target (default: built into <build>/crypto)")
if(DEFINED ENV{KXPROFILE_SOURCES_CACHE})
  set(kx_default_cache "$ENV{KXPROFILE_SOURCES_CACHE}")
else()
  set(kx_default_cache "${PROJECT_SOURCE_DIR}/build/sources")
endif()
set(KXPROFILE_SOURCES_CACHE "${kx_default_cache}" CACHE PATH
    "Folder where the pinned Debian sources are kept once fetched")

if(NOT WIN32)
  set(kx_crypto_target native)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kx_crypto_target x86_64-w64-mingw32)
else()
  set(kx_crypto_target i686-w64-mingw32)
endif()

if(KXPROFILE_DEPS_PREFIX)
  set(kx_prefix "${KXPROFILE_DEPS_PREFIX}")
else()
  set(kx_prefix "${PROJECT_BINARY_DIR}/crypto")
  # Everything below (the tests, the Windows prefix maps) reads this name.
  set(KXPROFILE_DEPS_PREFIX "${kx_prefix}")
endif()
file(GLOB kx_prefix_entries "${kx_prefix}/*")
if(EXISTS "${kx_prefix}/kxdeps.stamp" OR NOT kx_prefix_entries)
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-crypto.sh" --target "${kx_crypto_target}"
            --cache "${KXPROFILE_SOURCES_CACHE}" "${kx_prefix}"
    RESULT_VARIABLE kx_crypto_result)
  if(NOT kx_crypto_result EQUAL 0)
    message(FATAL_ERROR "The private LibTomCrypt and LibTomMath could not be built into "
                        "${kx_prefix} (scripts/build-crypto.sh said why, above).")
  endif()
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/scripts/debian-sources.pins"
  "${PROJECT_SOURCE_DIR}/scripts/build-crypto.sh")

find_library(KXPROFILE_TOMCRYPT_ARCHIVE NAMES libtomcrypt.a
             PATHS "${kx_prefix}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(KXPROFILE_TOMMATH_ARCHIVE NAMES libtommath.a
             PATHS "${kx_prefix}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KXPROFILE_TOMCRYPT_ARCHIVE OR NOT KXPROFILE_TOMMATH_ARCHIVE)
  message(FATAL_ERROR "KXPROFILE_DEPS_PREFIX: no libtomcrypt.a and libtommath.a in "
                      "${kx_prefix}/lib (leave the option out to have them built, "
                      "or make them with scripts/build-crypto.sh)")
endif()
add_library(kxprofile_crypto INTERFACE)
target_include_directories(kxprofile_crypto INTERFACE "${kx_prefix}/include")
# The headers must see the archives' own setting: a
# failed argument check that returns CRYPT_INVALID_ARG (ARGTYPE 4 in this
# version) instead of printing and aborting the host.
target_compile_definitions(kxprofile_crypto INTERFACE ARGTYPE=4)
target_link_libraries(kxprofile_crypto INTERFACE
  "${KXPROFILE_TOMCRYPT_ARCHIVE}" "${KXPROFILE_TOMMATH_ARCHIVE}")
