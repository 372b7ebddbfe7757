# Turns the public key file chosen for the build into a C++ source.
# The file must be a DER PKCS#1 RSAPublicKey of 140 bytes:
#   30 81 89  02 81 81 00 <128-byte modulus, top bit set>  02 03 <exponent>
function(kxprofile_key_source key_file out_file)
  if(NOT EXISTS "${key_file}")
    message(FATAL_ERROR "KXPROFILE_PUBLIC_KEY: ${key_file} does not exist")
  endif()
  file(SIZE "${key_file}" size)
  file(READ "${key_file}" hex HEX)
  string(TOLOWER "${hex}" hex)
  set(problem "")
  if(NOT size EQUAL 140)
    set(problem "it has ${size} bytes, not 140")
  else()
    string(SUBSTRING "${hex}" 0 14 head)
    string(SUBSTRING "${hex}" 14 1 top)
    string(SUBSTRING "${hex}" 270 4 exp_head)
    string(SUBSTRING "${hex}" 274 1 exp_top)
    if(NOT head STREQUAL "30818902818100")
      set(problem "it does not start as a PKCS#1 RSAPublicKey with a 1024-bit modulus")
    elseif(NOT top MATCHES "[89a-f]")
      set(problem "its modulus is shorter than 1024 bits")
    elseif(NOT exp_head STREQUAL "0203" OR NOT exp_top MATCHES "[0-7]")
      set(problem "its public exponent is not a positive 3-byte integer")
    elseif(hex MATCHES "^.{274}00")
      set(problem "its public exponent is not minimally encoded")
    endif()
  endif()
  if(problem)
    message(FATAL_ERROR
      "KXPROFILE_PUBLIC_KEY: ${key_file} is not a 140-byte DER PKCS#1 "
      "RSAPublicKey with a 1024-bit modulus: ${problem}.\n"
      "Make one with: kxsign keygen PRIVATE PUBLIC")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){12})" "\\1\n    " bytes "${bytes}")
  file(CONFIGURE OUTPUT "${out_file}" CONTENT
"// Generated from ${key_file}; do not edit.
#include \"signature/builtin_key.h\"

namespace kx {

const unsigned char kBuiltInPublicKey[kBuiltInPublicKeySize] = {
    ${bytes}
};

}  // namespace kx
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
endfunction()
