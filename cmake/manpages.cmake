# Man pages are written in scdoc and made into troff at build time, into
# ${TARNIX_MAN_DIR}/man<section>, the layout of an installed man tree, so that
# `man -l build/man/man3/dsc_GetName.3` reads a page without installing it.
find_program(SCDOC scdoc REQUIRED)
set(TARNIX_MAN_DIR ${PROJECT_BINARY_DIR}/man)

# The names a page documents: those before " - " on the first line of its
# NAME section, e.g. "dsc_Login, dsc_Logout - log in ...".
function(tarnix_man_names source out)
  file(READ ${source} text)
  if(NOT text MATCHES "\n# NAME\n+([^\n]*) - ")
    message(FATAL_ERROR "${source}: no NAME section with 'name, name - summary'")
  endif()
  string(REGEX REPLACE "[ \t]*,[ \t]*" ";" names "${CMAKE_MATCH_1}")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# tarnix_man_pages(TARGET target COMPONENT component [LINKS] SOURCES name.N.scd...)
# Converts each page and installs it with COMPONENT. With LINKS every other
# name of its NAME section becomes a link page (a symbolic link to it in the
# same directory), built and installed beside it, so that `man NAME` finds it.
function(tarnix_man_pages)
  cmake_parse_arguments(arg "LINKS" "TARGET;COMPONENT" "SOURCES" ${ARGN})
  set(outputs)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(page ${source} NAME)
    string(REGEX REPLACE "\\.scd$" "" page ${page})
    string(REGEX MATCH "[0-9]$" section ${page})
    string(REGEX REPLACE "\\.[0-9]$" "" title ${page})
    set(dir ${TARNIX_MAN_DIR}/man${section})
    set(commands)
    set(files ${dir}/${page})
    if(arg_LINKS)
      # The link list is read when configuring: an edited NAME section reconfigures.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
      tarnix_man_names(${source} names)
      list(REMOVE_ITEM names ${title})
      foreach(name IN LISTS names)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E create_symlink ${page} ${dir}/${name}.${section})
        list(APPEND files ${dir}/${name}.${section})
      endforeach()
    endif()
    # Through a temporary file, so that a failing scdoc leaves no page that looks up to date.
    add_custom_command(OUTPUT ${files}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"" ${SCDOC} ${source} ${dir}/${page}
      ${commands}
      DEPENDS ${source}
      COMMENT "scdoc ${page}"
      VERBATIM)
    list(APPEND outputs ${files})
    install(FILES ${files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_COMPONENT})
  endforeach()
  add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
endfunction()
