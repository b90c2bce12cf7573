# The conformance program's shaders: each shaders/NAME.asm assembled by our shader-asm at build time and
# embedded, with its source text, in a generated header (conformance_shaders.h).
#   conformance_shaders(OUT_HEADER SHADER_ASM_COMMAND [DEPENDS target])
# Run as a script (-P) it writes the header from the assembled files.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DSOURCES=a.asm|b.asm -DBINARIES=a.bin|b.bin -DOUTPUT=header
  string(REPLACE "|" ";" SOURCES "${SOURCES}")
  string(REPLACE "|" ";" BINARIES "${BINARIES}")
  set(text "// Generated from tests/conformance/shaders by shader-asm: do not edit.\n#pragma once\n\n")
  string(APPEND text "struct EmbeddedShader {\n  const char* name;\n  const char* source;\n  const DWORD* tokens;\n"
                     "  unsigned count;\n  bool constantTable;  // uses our assembler's constant directives\n};\n\n")
  set(entries "")
  list(LENGTH SOURCES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET SOURCES ${i} source)
    list(GET BINARIES ${i} binary)
    get_filename_component(file ${source} NAME)
    string(REGEX REPLACE "\\.asm$" "" name ${file})
    set(ctab false)
    if(name MATCHES "\\.ctab$")
      set(ctab true)
      string(REGEX REPLACE "\\.ctab$" "" name ${name})
    endif()
    file(READ ${binary} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR words "${digits} / 8")
    set(array "")
    math(EXPR lastWord "${words} - 1")
    foreach(w RANGE ${lastWord})
      math(EXPR at "${w} * 8")
      string(SUBSTRING "${hex}" ${at} 8 le)
      string(SUBSTRING "${le}" 6 2 b3)
      string(SUBSTRING "${le}" 4 2 b2)
      string(SUBSTRING "${le}" 2 2 b1)
      string(SUBSTRING "${le}" 0 2 b0)
      string(APPEND array "0x${b3}${b2}${b1}${b0},")
      math(EXPR column "${w} % 8")
      if(column EQUAL 7)
        string(APPEND array "\n")
      endif()
    endforeach()
    string(APPEND text "static const DWORD kTokens_${name}[] = {\n${array}};\n")
    file(READ ${source} asm)
    string(REPLACE "\\" "\\\\" asm "${asm}")
    string(REPLACE "\"" "\\\"" asm "${asm}")
    string(REPLACE "\n" "\\n\"\n\"" asm "${asm}")
    string(APPEND text "static const char kSource_${name}[] =\n\"${asm}\";\n\n")
    string(APPEND entries "    {\"${name}\", kSource_${name}, kTokens_${name}, ${words}, ${ctab}},\n")
  endforeach()
  string(APPEND text "static const EmbeddedShader kEmbeddedShaders[] = {\n${entries}};\n")
  file(WRITE ${OUTPUT}.tmp "${text}")
  file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
  return()
endif()

set(CONFORMANCE_SHADERS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(CONFORMANCE_SHADERS_DIR ${CMAKE_CURRENT_LIST_DIR}/shaders)

function(conformance_shaders header shader_asm)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CONFORMANCE_SHADERS_DIR}/*.asm)
  list(SORT sources)
  set(binaries "")
  foreach(source IN LISTS sources)
    get_filename_component(file ${source} NAME)
    set(binary ${CMAKE_CURRENT_BINARY_DIR}/conformance-shaders/${file}.bin)
    add_custom_command(OUTPUT ${binary}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/conformance-shaders
      COMMAND ${shader_asm} ${source} -o ${binary}
      DEPENDS ${source} ${ARG_DEPENDS}
      VERBATIM)
    list(APPEND binaries ${binary})
  endforeach()
  string(REPLACE ";" "|" source_list "${sources}")
  string(REPLACE ";" "|" binary_list "${binaries}")
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} "-DSOURCES=${source_list}" "-DBINARIES=${binary_list}" -DOUTPUT=${header}
            -P ${CONFORMANCE_SHADERS_SCRIPT}
    DEPENDS ${binaries} ${CONFORMANCE_SHADERS_SCRIPT}
    VERBATIM)
endfunction()
