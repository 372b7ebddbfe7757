# Regenerates the code-page tables from their recordings and fails when the
# committed ones differ: a recording changed without its tables, or a table
# edited by hand.
execute_process(COMMAND "${PYTHON}" "${GENERATOR}" --output "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${COMMITTED}" "${OUT}"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} makes of its recordings: "
                      "run it and commit the result")
endif()
