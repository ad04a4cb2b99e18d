# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build-win32-vendor -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DQUELLTAP_OS=win32 -DQUELLTAP_CHIPS=vendor
# The -posix compilers: the win32 thread model has no std::thread/std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUELLTAP_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELLTAP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELLTAP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELLTAP_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${QUELLTAP_MINGW_TRIPLE}-dlltool)

# Every processor Windows still runs on has SSE2; the detectors' vector
# kernels need it. Floating point stays on the x87 unit (no -mfpmath=sse), as
# the gain stage's figures were checked with.
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")

set(CMAKE_FIND_ROOT_PATH /usr/${QUELLTAP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: a DLL that imports libwinpthread-1.dll or libstdc++-6.dll
# does not load next to an application that lacks them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests and gtest discovery run the executables under Wine; the wrapper sets
# the 32-bit prefix (scripts/test-windows.sh passes its own). Without Wine
# there is no emulator and the tests are left out.
find_program(QUELLTAP_WINE NAMES wine)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS "${QUELLTAP_WINE}")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win32/wine-run.sh)
endif()
