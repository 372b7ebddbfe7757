# What every kxprofile DLL gets on top of its sources: hardening, a build
# that gives the same bytes in any folder, a stripped file with its debug
# information beside it, and import libraries for mingw and MSVC linkers.

# The .def files of this architecture: the 64-bit DLL's functions carry no
# stdcall decoration, but it exports the same names at the same ordinals.
# Cached, since libraries are added from other folders too.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KXPROFILE_DEF_SUFFIX "-x64" CACHE INTERNAL "")
  set(KXPROFILE_MSVC_MACHINE x64 CACHE INTERNAL "")
else()
  set(KXPROFILE_DEF_SUFFIX "" CACHE INTERNAL "")
  set(KXPROFILE_MSVC_MACHINE x86 CACHE INTERNAL "")
endif()
set(KXPROFILE_DEF "${PROJECT_SOURCE_DIR}/include/kxprofile${KXPROFILE_DEF_SUFFIX}.def"
    CACHE INTERNAL "")

# The holder of the copyright, from the licence, for the version resources.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" kx_copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\([cC]\\) )?(.*)$" "\\2" kx_holder "${kx_copyright}")
if(NOT kx_copyright OR NOT kx_holder)
  message(FATAL_ERROR "LICENSE names no copyright holder on a \"Copyright\" line")
endif()
set(KXPROFILE_COPYRIGHT "${kx_copyright}" CACHE INTERNAL "")
set(KXPROFILE_HOLDER "${kx_holder}" CACHE INTERNAL "")

# The crypto archives and the library's code are built with the stack
# protector: whatever links them links its runtime, statically.
target_link_options(kxprofile_crypto INTERFACE -fstack-protector-strong)

# lld-link writes the MSVC import library (Debian: the lld package).
find_program(KXPROFILE_LLD_LINK NAMES lld-link lld-link-14)
if(NOT KXPROFILE_LLD_LINK)
  message(FATAL_ERROR "lld-link is needed for kxprofile.lib, the MSVC import library "
                      "(apt-get install lld)")
endif()
find_program(KXPROFILE_OBJCOPY NAMES ${KXPROFILE_MINGW}-objcopy objcopy)
find_program(KXPROFILE_PYTHON3 NAMES python3)
if(NOT KXPROFILE_PYTHON3)
  message(FATAL_ERROR "python3 is needed to write kxprofile.pdb reproducibly (apt-get install python3)")
endif()

# The stack protector's runtime comes from libssp.a, so the DLL imports no
# more than before; NO_SEH says that no code in it registers an x86 SEH
# handler (its C++ exceptions unwind with DWARF tables). The x64 DLL unwinds
# through its function tables, where the flag has no place.
function(kxprofile_windows_hardening target)
  target_link_options(${target} PRIVATE -fstack-protector-strong -static
                      -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
  else()
    target_link_options(${target} PRIVATE -Wl,--no-seh)
  endif()
endfunction()

# Debug information names files relative to the source and build folders,
# and the PE header carries no link time, so that two builds of one commit
# in different folders give the same bytes.
function(kxprofile_windows_reproducible target)
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
endfunction()

# Compile options of the code that goes into a DLL. Of several prefix maps
# that match, GCC takes the last: the build and deps folders may lie inside
# the source folder.
function(kxprofile_windows_objects target)
  target_compile_options(${target} PRIVATE -fstack-protector-strong -g
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  if(KXPROFILE_DEPS_PREFIX)
    target_compile_options(${target} PRIVATE "-ffile-prefix-map=${KXPROFILE_DEPS_PREFIX}=deps")
  endif()
endfunction()

# kxprofile_windows_dll(<target>): the DLL target's own link steps.
function(kxprofile_windows_dll target)
  kxprofile_windows_objects(${target})
  kxprofile_windows_hardening(${target})
  kxprofile_windows_reproducible(${target})
  target_sources(${target} PRIVATE "${KXPROFILE_DEF}")
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib"
                        IMPORT_SUFFIX ".dll.a")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  set(dll "$<TARGET_FILE:${target}>")
  set(dir "$<TARGET_FILE_DIR:${target}>")

  # kxprofile.pdb beside the DLL, for Visual Studio and WinDbg: the linker
  # writes its public symbols (the four exports among them) and a CodeView
  # entry in the DLL's debug directory with the PDB's GUID and age, the GUID
  # being the MD5 build id of the image, so the same DLL bytes give the
  # same GUID. The entry names the PDB without a folder.
  # The linker also writes the link's time into the PDB, which is set to 0
  # (cmake/pdb_signature.py); the folders it names stay.
  target_link_options(${target} PRIVATE "-Wl,--pdb=${dir}/kxprofile.pdb" -Wl,--build-id=md5)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${dir}/kxprofile.pdb")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${KXPROFILE_PYTHON3}" "${PROJECT_SOURCE_DIR}/cmake/pdb_signature.py"
            "${dir}/kxprofile.pdb"
    COMMENT "Clearing the link time in ${target}'s kxprofile.pdb")

  # Release DLLs ship stripped; their debug information stays beside them
  # in kxprofile.dll.debug, which the .gnu_debuglink section names.
  # objcopy writes the current time into the PE header unless told a date.
  set(kx_objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${KXPROFILE_OBJCOPY}")
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${kx_objcopy} --only-keep-debug "${dll}" "${dll}.debug"
      COMMAND ${kx_objcopy} --strip-all "${dll}"
      COMMAND "${CMAKE_COMMAND}" -E chdir "${dir}"
              ${kx_objcopy} "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug"
              "$<TARGET_FILE_NAME:${target}>"
      COMMENT "Stripping ${target}, its debug information into $<TARGET_FILE_NAME:${target}>.debug")
  endif()

  # The mingw import library binds the header's declarations to the
  # export names.
  # dlltool names its members after the output path: given from its own
  # folder, that path is the same in every build.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E chdir "$<TARGET_LINKER_FILE_DIR:${target}>" "${CMAKE_DLLTOOL}"
            -d "${PROJECT_SOURCE_DIR}/include/kxprofile${KXPROFILE_DEF_SUFFIX}-import.def"
            -l "$<TARGET_LINKER_FILE_NAME:${target}>" -D kxprofile.dll
    COMMENT "Writing the import library for ${target}")

  # The MSVC import library, kxprofile.lib beside the mingw one: lld-link
  # writes it while linking a stub DLL from a .def under MSVC's rules, so
  # that on x86 the profile queries bind to their undecorated names and the
  # version queries to _KxVerGetA@12 and _KxVerGetW@12 exactly. On x64 a
  # symbol cannot carry another name than its own, so the version queries
  # bind to their fixed ordinals there.
  set(stub "${CMAKE_CURRENT_BINARY_DIR}/${target}_import_stub")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_C_COMPILER}" -O1 -c "${PROJECT_SOURCE_DIR}/cmake/import_stub.c"
            -o "${stub}.o"
    COMMAND "${KXPROFILE_LLD_LINK}" /nologo /dll /noentry /nodefaultlib /safeseh:no /brepro
            "/machine:${KXPROFILE_MSVC_MACHINE}"
            "/def:${PROJECT_SOURCE_DIR}/include/kxprofile${KXPROFILE_DEF_SUFFIX}-msvc.def"
            "${stub}.o" "/out:${stub}.dll"
            "/implib:$<TARGET_LINKER_FILE_DIR:${target}>/kxprofile.lib"
    COMMENT "Writing the MSVC import library for ${target}")
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES
               "$<TARGET_LINKER_FILE_DIR:${target}>/kxprofile.lib")
endfunction()

# kxprofile_windows_tool(<target> <description> <manifest>): a tool's
# VERSIONINFO and application manifest (tools/tool.rc.in), and the DLL's
# hardening, NO_SEH on x86 included.
function(kxprofile_windows_tool target description manifest)
  set(KX_TOOL "${target}")
  set(KX_TOOL_DESCRIPTION "${description}")
  set(KX_TOOL_MANIFEST "${manifest}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/tools/tool.rc.in" "${rc}" @ONLY)
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${manifest}")
  target_sources(${target} PRIVATE "${rc}")
  kxprofile_windows_hardening(${target})
  kxprofile_windows_reproducible(${target})
  target_link_options(${target} PRIVATE -Wl,--build-id=none)
endfunction()
