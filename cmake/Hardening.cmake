# The hardening every Linux library and program of the project is built
# with: the stack protector, stack clash protection, CET markings (IBT and
# shadow stack), _FORTIFY_SOURCE in optimised builds, and full RELRO with
# every symbol bound at load. Target options, so that presets that set the
# linker flags keep them. scripts/build-crypto.sh builds the private crypto
# archives with the same compile flags.
add_library(kxprofile_hardening INTERFACE)
if(NOT WIN32 AND CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  set(kx_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel,None>")
  target_compile_options(kxprofile_hardening INTERFACE
    -fstack-protector-strong -fstack-clash-protection -fcf-protection
    "$<${kx_optimised}:-U_FORTIFY_SOURCE>" "$<${kx_optimised}:-D_FORTIFY_SOURCE=2>")
  target_link_options(kxprofile_hardening INTERFACE "LINKER:-z,relro,-z,now")
endif()
