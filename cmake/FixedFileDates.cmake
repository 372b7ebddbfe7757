# Run by CPack before it archives: every staged file and folder gets one
# fixed date (SOURCE_DATE_EPOCH when set, else 1980-01-02), so that the
# archive of a build is the same bytes whenever and wherever it is made.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch 315619200)
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
if(entries)
  execute_process(COMMAND touch -h -d "@${epoch}" ${entries} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not set the dates of the staged files")
  endif()
endif()
