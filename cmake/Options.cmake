# Rejects backend choices that cannot build, at configure time rather than
# halfway through the compile or at the link.
set(quelltap_os_values posix win32)
set(quelltap_chips_values sim vendor)
if(NOT QUELLTAP_OS IN_LIST quelltap_os_values)
  message(FATAL_ERROR "QUELLTAP_OS=${QUELLTAP_OS} is not a backend; use posix or win32")
endif()
if(NOT QUELLTAP_CHIPS IN_LIST quelltap_chips_values)
  message(FATAL_ERROR "QUELLTAP_CHIPS=${QUELLTAP_CHIPS} is not a backend; use sim or vendor")
endif()
if(QUELLTAP_OS STREQUAL "win32" AND NOT WIN32)
  message(FATAL_ERROR "QUELLTAP_OS=win32 builds for Windows only: cross-build with "
                      "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake (see docs/windows.md)")
endif()
if(QUELLTAP_OS STREQUAL "posix" AND WIN32)
  message(FATAL_ERROR "QUELLTAP_OS=posix does not build for Windows; use -DQUELLTAP_OS=win32")
endif()
if(QUELLTAP_CHIPS STREQUAL "vendor" AND NOT QUELLTAP_OS STREQUAL "win32")
  message(FATAL_ERROR "QUELLTAP_CHIPS=vendor needs the chip makers' Windows libraries: "
                      "use it with -DQUELLTAP_OS=win32 and the mingw toolchain, "
                      "or QUELLTAP_CHIPS=sim on ${CMAKE_SYSTEM_NAME}")
endif()
