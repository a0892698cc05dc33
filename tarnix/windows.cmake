# The Windows DLL (mingw-w64 cross build): included from CMakeLists.txt once
# tarnix_objects holds the common sources. The platform backend and MD5 are
# swapped for their Windows versions; everything else is the same source.
get_target_property(tarnix_sources tarnix_objects SOURCES)
list(FILTER tarnix_sources EXCLUDE REGEX "(platform/linux[^/]*|/md5)\\.cpp$")
list(APPEND tarnix_sources
  src/md5_cng.cpp
  src/platform/windows.cpp
  src/platform/windows_listener.cpp
  src/platform/windows_netroute.cpp)
set_property(TARGET tarnix_objects PROPERTY SOURCES ${tarnix_sources})
# windows.h (which tarnix.h includes for SYSTEMTIME) without its min/max macros.
set(tarnix_windows_defs WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_compile_definitions(tarnix_objects PRIVATE ${tarnix_windows_defs})
set(tarnix_system_libs ws2_32 iphlpapi bcrypt)

add_library(tarnix SHARED $<TARGET_OBJECTS:tarnix_objects>)
add_library(Tarnix::tarnix ALIAS tarnix)
target_include_directories(tarnix PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(tarnix PRIVATE ${tarnix_system_libs})
# tarnix.dll, with its import library libtarnix.dll.a; nothing of the static
# runtime is exported.
set_target_properties(tarnix PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
target_link_options(tarnix PRIVATE -Wl,--exclude-all-symbols -Wl,--exclude-libs,ALL -Wl,--no-undefined)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit: the exports are the decorated stdcall names _dsc_Name@N and
  # nothing else, named in a module definition written from the same list as
  # the Linux version script; the objects carry no dllexport of their own.
  target_compile_definitions(tarnix_objects PRIVATE TARNIX_NO_DECLSPEC)
  set(TARNIX_DEF ${CMAKE_CURRENT_BINARY_DIR}/tarnix.def)
  set(TARNIX_IMPORT_DEF ${CMAKE_CURRENT_BINARY_DIR}/tarnix-import.def)
  set(TARNIX_EXPORT_LIST ${CMAKE_CURRENT_BINARY_DIR}/exports-i686.txt)
  add_custom_command(OUTPUT ${TARNIX_DEF} ${TARNIX_IMPORT_DEF} ${TARNIX_EXPORT_LIST}
    COMMAND ${CMAKE_COMMAND} -DMAP=${CMAKE_CURRENT_SOURCE_DIR}/src/tarnix.map
            -DHEADER=${CMAKE_CURRENT_SOURCE_DIR}/include/tarnix.h -DDEF=${TARNIX_DEF}
            -DIMPORT_DEF=${TARNIX_IMPORT_DEF} -DLIST=${TARNIX_EXPORT_LIST}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/stdcall_exports.cmake
    DEPENDS src/tarnix.map include/tarnix.h cmake/stdcall_exports.cmake)
  add_custom_target(tarnix_def DEPENDS ${TARNIX_DEF} ${TARNIX_IMPORT_DEF})
  add_dependencies(tarnix tarnix_def)
  target_link_options(tarnix PRIVATE ${TARNIX_DEF})
  set_target_properties(tarnix PROPERTIES LINK_DEPENDS ${TARNIX_DEF})
  # ld's own import library from this .def carries one underscore too many;
  # dlltool's, with the stdcall underscore added, binds _dsc_Name@N.
  add_custom_command(TARGET tarnix POST_BUILD
    COMMAND ${TARNIX_MINGW_TRIPLE}-dlltool --add-stdcall-underscore -d ${TARNIX_IMPORT_DEF}
            -D tarnix.dll -l $<TARGET_LINKER_FILE:tarnix>
    VERBATIM)
endif()

add_library(tarnix_internal STATIC $<TARGET_OBJECTS:tarnix_objects>)
target_include_directories(tarnix_internal PUBLIC include src)
target_link_libraries(tarnix_internal PUBLIC ${tarnix_system_libs})
target_compile_definitions(tarnix_internal PUBLIC ${tarnix_windows_defs} TARNIX_NO_DECLSPEC)
