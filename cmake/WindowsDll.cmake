# quelltap.dll: undecorated stdcall exports from a .def generated from the
# public headers at build time, and an import library with the decorated
# names (Kv_InitialCard@12 ...) made by dlltool, so that a client declaring
# the functions __stdcall links and imports them by their plain names.
# Included from src/CMakeLists.txt after the quelltap target exists.
set(quelltap_def_headers ${PROJECT_SOURCE_DIR}/include/quelltap/quelltap.h)
if(QUELLTAP_CHIPS STREQUAL "sim")
  # The simulator control exists only in sim-chips builds.
  file(GLOB quelltap_sim_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/quelltap/sim*.h)
  list(APPEND quelltap_def_headers ${quelltap_sim_headers})
endif()
list(JOIN quelltap_def_headers "|" quelltap_def_header_arg)
set(quelltap_plain_def ${CMAKE_CURRENT_BINARY_DIR}/quelltap.def)
set(quelltap_decorated_def ${CMAKE_CURRENT_BINARY_DIR}/quelltap-decorated.def)
# The same list as a table for tests/win32 (every export called once).
set(quelltap_export_table ${CMAKE_CURRENT_BINARY_DIR}/quelltap_exports.inc)
add_custom_command(
  OUTPUT ${quelltap_plain_def} ${quelltap_decorated_def} ${quelltap_export_table}
  COMMAND ${CMAKE_COMMAND} -DHEADERS=${quelltap_def_header_arg} -DPLAIN=${quelltap_plain_def}
          -DDECORATED=${quelltap_decorated_def} -DTABLE=${quelltap_export_table}
          -DLIBRARY=quelltap.dll
          -P ${PROJECT_SOURCE_DIR}/cmake/GenerateDef.cmake
  DEPENDS ${quelltap_def_headers} ${PROJECT_SOURCE_DIR}/cmake/GenerateDef.cmake
  COMMENT "Generating quelltap.def from the public headers"
  VERBATIM)
target_sources(quelltap PRIVATE ${quelltap_plain_def})
set_target_properties(quelltap PROPERTIES PREFIX "" LINK_DEPENDS ${quelltap_plain_def})
# The linker's own import library names only the plain symbols; replace it.
find_program(QUELLTAP_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool dlltool REQUIRED)
add_custom_command(TARGET quelltap POST_BUILD
  COMMAND ${QUELLTAP_DLLTOOL} -k -d ${quelltap_decorated_def} -D quelltap.dll
          -l $<TARGET_LINKER_FILE:quelltap>
  COMMENT "Import library with decorated stdcall names"
  VERBATIM)

# The Win32 services of src/platform/ (multimedia timers and wave devices,
# SetupDi enumeration, window messages).
target_link_libraries(quelltap PRIVATE winmm setupapi user32)
target_link_libraries(quelltap_core PUBLIC winmm setupapi user32)

# The import library for Microsoft's linker (quelltap.lib), from the same
# decorated names, when Debian's LLVM is there.
find_program(QUELLTAP_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(QUELLTAP_LLVM_DLLTOOL)
  add_custom_command(TARGET quelltap POST_BUILD
    COMMAND ${QUELLTAP_LLVM_DLLTOOL} -m i386 -k -d ${quelltap_decorated_def} -D quelltap.dll
            -l ${CMAKE_CURRENT_BINARY_DIR}/quelltap.lib
    COMMENT "Import library for Microsoft's linker"
    VERBATIM)
endif()

# VERSIONINFO: product, file version and description, from the project
# version; the minimum Windows version in the image headers.
include(${PROJECT_SOURCE_DIR}/cmake/VersionResource.cmake)
target_link_options(quelltap PRIVATE ${QUELLTAP_WINDOWS_VERSION_FLAGS})
quelltap_version_resource(quelltap quelltap.dll VFT_DLL "quelltap telephone recording library")
