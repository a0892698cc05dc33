# Writes the 32-bit Windows export names from the same list as the Linux
# version script: every name in MAP decorated as the standard calling
# convention does (_name@N, N the argument bytes, 4 for each argument, counted
# from its declaration in HEADER). Outputs: DEF, the module definition for the
# DLL's link; IMPORT_DEF, the one dlltool makes the import library from; LIST,
# the expected export names, one a line.
cmake_minimum_required(VERSION 3.25)
file(READ ${MAP} map)
if(NOT map MATCHES "global:([^}]*)local:")
  message(FATAL_ERROR "${MAP} has no global: list")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${CMAKE_MATCH_1}")
file(READ ${HEADER} header)
string(REGEX REPLACE "[ \t\r\n]+" " " header "${header}")

set(def "LIBRARY tarnix.dll\nEXPORTS\n")
set(import_def "LIBRARY tarnix.dll\nEXPORTS\n")
set(list "")
foreach(name IN LISTS names)
  if(NOT header MATCHES "DSC_CALL ${name} ?\\(([^)]*)\\);")
    message(FATAL_ERROR "${name} is not declared in ${HEADER}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" args)
  set(count 0)
  if(NOT args STREQUAL "void")
    string(REPLACE "," ";" args "${args}")
    foreach(arg IN LISTS args)
      string(STRIP "${arg}" arg)
      # Only 32-bit arguments: pointers, 32-bit integers, the callback types.
      if(NOT arg MATCHES "\\*" AND NOT arg MATCHES "^u?int32_t " AND NOT arg MATCHES "^DSC_[A-Z]+_PROC ")
        message(FATAL_ERROR "${name}: argument '${arg}' is not 32 bits wide on 32-bit Windows")
      endif()
      math(EXPR count "${count} + 1")
    endforeach()
  endif()
  math(EXPR bytes "${count} * 4")
  # ld takes the internal name without the leading underscore of i686 symbols.
  string(APPEND def "  _${name}@${bytes} = ${name}@${bytes}\n")
  string(APPEND import_def "  ${name}@${bytes}\n")
  string(APPEND list "_${name}@${bytes}\n")
endforeach()
file(WRITE ${DEF} "${def}")
file(WRITE ${IMPORT_DEF} "${import_def}")
file(WRITE ${LIST} "${list}")
