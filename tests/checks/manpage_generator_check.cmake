# tools/manpage.cmake on a tool whose --help texts hold what roff and CMake
# take for their own (tests/data/manpage/fake-tool.sh): the page must still
# hold every line of them (manpage_check.cmake), and a template that names
# a part the generator does not make fails.
# cmake -DSOURCE=<source> -DWORK=<dir> -P manpage_generator_check.cmake
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(tool "${SOURCE}/tests/data/manpage/fake-tool.sh")
set(template "${SOURCE}/tests/data/manpage/fake-tool.1.in")

function(generate template out_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DTOOL=${tool}" -DNAME=fake "-DTEMPLATE=${template}"
                          -DVERSION=9.9 "-DOUT=${WORK}/fake.1"
                          -P "${SOURCE}/tools/manpage.cmake"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_var} "${rc}: ${err}" PARENT_SCOPE)
endfunction()

generate("${template}" result)
if(NOT result MATCHES "^0: ")
  message(FATAL_ERROR "manpage.cmake failed on the fake tool: ${result}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" "-DTOOL=${tool}" -DNAME=fake "-DPAGE=${WORK}/fake.1"
                        -DVERSION=9.9 "-DSECTIONS=NAME|SYNOPSIS|DESCRIPTION|COMMANDS|OPTIONS"
                        -P "${SOURCE}/tests/checks/manpage_check.cmake"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fake tool's page is not in step with its --help:\n${err}")
endif()

# A marker the generator does not know is refused, not left in the page.
file(READ "${template}" text)
file(WRITE "${WORK}/bad.1.in" "${text}.SH BUGS\n@BUGS@\n")
generate("${WORK}/bad.1.in" result)
if(result MATCHES "^0: " OR NOT result MATCHES "@BUGS@[ \n]+is[ \n]+not[ \n]+a[ \n]+part")
  message(FATAL_ERROR "a template with @BUGS@ was taken: ${result}")
endif()
message(STATUS "the generator keeps every line")
