# A tool's manual page against its --help texts: the page renders without a
# warning (groff -ww, and man -l --warnings where man is installed), has the
# sections people look for, and holds every line of every --help text, every
# option and every command; --version prints the project's version.
# cmake -DTOOL=<program> -DNAME=<name> -DPAGE=<name.1> -DVERSION=<version>
#       -DSECTIONS=<heading|heading...> -P manpage_check.cmake
cmake_minimum_required(VERSION 3.21)
string(REPLACE "|" ";" SECTIONS "${SECTIONS}")
include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

# Whitespace runs as one space, and groff's typographic hyphens, minus signs
# and quotes as the ASCII characters --help writes.
function(normalized text out_var)
  string(REPLACE "‐" "-" text "${text}")
  string(REPLACE "−" "-" text "${text}")
  string(REPLACE "‘" "`" text "${text}")
  string(REPLACE "’" "'" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

run("${TOOL}" --version)
if(NOT out STREQUAL "${NAME} (kxprofile) ${VERSION}\n")
  fail("${NAME} --version printed \"${out}\", not \"${NAME} (kxprofile) ${VERSION}\"")
endif()

# Rendered as man shows it, then for the words in one line a paragraph, not
# hyphenated, so that no word is broken.
execute_process(COMMAND groff -k -man -Tutf8 -ww -rLL=78n -z "${PAGE}"
                ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  fail("groff -ww ${PAGE} (${rc}): ${warnings}")
endif()
execute_process(COMMAND groff -k -man -Tutf8 -rHY=0 -rLL=5000n -P-c -P-b -P-u "${PAGE}"
                OUTPUT_VARIABLE rendered RESULT_VARIABLE rc)
find_program(MAN man)
if(MAN)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 LC_ALL=C.UTF-8
                          "${MAN}" -l --warnings "${PAGE}"
                  OUTPUT_VARIABLE shown ERROR_VARIABLE warnings RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR shown STREQUAL "")
    fail("man -l --warnings ${PAGE} (${rc}): ${warnings}")
  endif()
endif()

foreach(heading IN LISTS SECTIONS)
  if(NOT rendered MATCHES "(^|\n)${heading}\n")
    fail("no section ${heading}")
  endif()
endforeach()
normalized("${rendered}" page)
set(commands_section "")
if(rendered MATCHES "\nCOMMANDS\n(.*)$")
  string(REGEX REPLACE "\n[A-Z][A-Z ]*\n.*$" "" commands_section "${CMAKE_MATCH_1}")
  normalized("${commands_section}" commands_section)
endif()

# Every --help text: the overview, and each command it lists.
run("${TOOL}" --help)
set(helps "${out}")
string(REGEX MATCHALL "\n  ${NAME} [a-z][a-z0-9-]*" listed "${out}")
set(commands "")
foreach(line IN LISTS listed)
  string(REGEX REPLACE "^\n  ${NAME} " "" command "${line}")
  list(APPEND commands "${command}")
  run("${TOOL}" "${command}" --help)
  string(APPEND helps "\n${out}")
  # Under COMMANDS the command's own entry, starting with its usage.
  string(REGEX MATCH "^usage: [^\n]*" usage "${out}")
  string(REGEX REPLACE "^usage: " "" usage "${usage}")
  normalized("${usage}" usage)
  string(FIND "${commands_section}" "${usage} " entry_at)
  if(entry_at LESS 0)
    fail("no entry for ${NAME} ${command} under COMMANDS")
  endif()
endforeach()

# The options: words that start with - or -- (brackets and the like, which
# CMake's lists would take as theirs, as spaces).
string(REGEX REPLACE "[^A-Za-z0-9=-]" " " words " ${helps}")
string(REGEX MATCHALL " --?[a-z][a-z0-9-]*" options "${words}")
list(REMOVE_DUPLICATES options)
if(options STREQUAL "")
  fail("${NAME} --help lists no option")
endif()
foreach(option IN LISTS options)
  string(STRIP "${option}" option)
  if(NOT page MATCHES "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)")
    fail("the option ${option} is not in the page")
  endif()
endforeach()

# Each line of help text, as the page shows it (the usage lines without
# "usage:"): the page says all that --help says, in the same words.
string(REPLACE ";" "<semicolon>" helps "${helps}")
string(REPLACE "[" "<" helps "${helps}")
string(REPLACE "]" ">" helps "${helps}")
string(REPLACE "\n" ";" lines "${helps}")
string(REPLACE ";" "<semicolon>" page_lines "${page}")
string(REPLACE "[" "<" page_lines "${page_lines}")
string(REPLACE "]" ">" page_lines "${page_lines}")
set(checked 0)
foreach(line IN LISTS lines)
  normalized("${line}" line)
  if(line MATCHES "^usage: (.*)$")
    set(line "${CMAKE_MATCH_1}")
  endif()
  if(line STREQUAL "")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  string(FIND "${page_lines}" "${line}" at)
  if(at LESS 0)
    fail("not in the page: ${line}")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${PAGE}:${failures}")
endif()
list(LENGTH commands n)
message(STATUS "${PAGE}: ${checked} lines of --help, ${n} commands, in step")
