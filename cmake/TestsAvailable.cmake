# The benchmarks need Google Benchmark; without it everything else builds and
# the benchmarks are left out with a notice.
if(QUELLTAP_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "QUELLTAP_BENCH off: Google Benchmark not found (Debian: libbenchmark-dev)")
    set(QUELLTAP_BENCH OFF)
  endif()
endif()
# The test suites need GoogleTest for the target and, when cross-building, a
# way to run the target's programs. Without either the library and the
# command still build; the suites are left out with a notice.
if(QUELLTAP_TESTS AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "QUELLTAP_TESTS off: cross-building without an emulator to run the tests "
                 "(install wine and wine32:i386, or set CMAKE_CROSSCOMPILING_EMULATOR)")
  set(QUELLTAP_TESTS OFF)
endif()
if(QUELLTAP_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Built for the target from Debian's sources (cmake/CrossHeaders.cmake).
    set(QUELLTAP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
    set(quelltap_gtest_found FALSE)
    if(EXISTS ${QUELLTAP_GTEST_SOURCE_DIR}/CMakeLists.txt)
      set(quelltap_gtest_found TRUE)
    endif()
  else()
    find_package(GTest QUIET)
    set(quelltap_gtest_found ${GTest_FOUND})
  endif()
  if(NOT quelltap_gtest_found)
    message(STATUS "QUELLTAP_TESTS off: GoogleTest not found (Debian: googletest for a cross "
                   "build; libgtest-dev and libgmock-dev for a native one)")
    set(QUELLTAP_TESTS OFF)
  endif()
endif()
