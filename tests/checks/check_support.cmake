# What the -P check scripts share.

# Runs the command in ARGN (in RUN_DIRECTORY where the script sets one) and
# stops the script with its output when it fails; sets `out` in the caller
# to what it printed.
function(run)
  set(where "")
  if(RUN_DIRECTORY)
    set(where WORKING_DIRECTORY "${RUN_DIRECTORY}")
  endif()
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  ${where})
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The private half of the key a build carries, when it is one of ours.
function(private_key_of build out_var)
  file(STRINGS "${build}/CMakeCache.txt" line REGEX "^KXPROFILE_PUBLIC_KEY:")
  set(key "")
  if(line MATCHES "keys/demo-public.der$")
    set(key "${SOURCE}/keys/demo-private.der")
  elseif(line MATCHES "tests/data/vectors/test-public.der$")
    set(key "${SOURCE}/tests/data/vectors/test-private.der")
  else()
    message(FATAL_ERROR "the build's public key is neither the demo nor the test key: ${line}")
  endif()
  set(${out_var} "${key}" PARENT_SCOPE)
endfunction()
