# Run by CPack after it has made the .zip: writes it again from the staged
# files with Info-ZIP's zip, in sorted order, each with one fixed date
# (SOURCE_DATE_EPOCH when set, else 1980-01-02) and no extra fields (which
# would carry the files' change and access times), so that every build of a
# commit gives the same bytes, whenever and in whatever folder it is made.
# Then it writes the zip's SHA-256 into SHA256SUMS beside it (in the form
# `sha256sum -c` checks, keeping the lines of the other zips there), so that
# the command that makes a zip makes its checksum.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch 315619200)
endif()
find_program(KXPROFILE_ZIP zip)
if(NOT KXPROFILE_ZIP)
  message(FATAL_ERROR "zip (Info-ZIP) is needed to write the package reproducibly")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  # The staged tree: <CPACK_TOPLEVEL_DIRECTORY>/<package name>/...
  get_filename_component(name "${package}" NAME_WLE)
  set(top "${CPACK_TOPLEVEL_DIRECTORY}")
  if(NOT IS_DIRECTORY "${top}/${name}")
    message(FATAL_ERROR "no staged files for ${package} in ${top}/${name}")
  endif()
  file(GLOB_RECURSE files RELATIVE "${top}" "${top}/${name}/*")
  list(SORT files)
  list(JOIN files "\n" listing)
  file(WRITE "${top}/${name}.files" "${listing}\n")
  execute_process(COMMAND touch -d "@${epoch}" ${files} WORKING_DIRECTORY "${top}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not set the dates of the staged files")
  endif()
  file(REMOVE "${package}")
  # Zip entries keep local time: UTC, whatever the machine's zone.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${KXPROFILE_ZIP}" -q -X -D -9
                          "${package}" -@
                  INPUT_FILE "${top}/${name}.files" WORKING_DIRECTORY "${top}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not write ${package} again")
  endif()
endforeach()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  # The zip is still in the staging tree; CPack copies it to its folder next.
  get_filename_component(name "${package}" NAME)
  set(sums "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
  set(lines "")
  if(EXISTS "${sums}")
    file(STRINGS "${sums}" lines)
    list(FILTER lines EXCLUDE REGEX "^[0-9a-f]+  ${name}$")
  endif()
  file(SHA256 "${package}" hash)
  list(APPEND lines "${hash}  ${name}")
  # Sorted by file name, so that the file does not depend on the order of packing.
  list(TRANSFORM lines REPLACE "^([0-9a-f]+)  (.*)$" "\\2|\\1")
  list(SORT lines)
  list(TRANSFORM lines REPLACE "^(.*)\\|([0-9a-f]+)$" "\\2  \\1")
  list(JOIN lines "\n" text)
  file(WRITE "${sums}" "${text}\n")
endforeach()
