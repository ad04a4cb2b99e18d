# Debian packages the build relies on (scripts/setup installs them).
if(CMAKE_CROSSCOMPILING)
  # libgsm built for the target by scripts/build-libgsm-mingw.sh.
  set(QUELLTAP_GSM_PREFIX "${PROJECT_BINARY_DIR}/gsm-prefix" CACHE PATH "libgsm for the target")
  find_path(GSM_INCLUDE_DIR gsm.h PATHS ${QUELLTAP_GSM_PREFIX}/include PATH_SUFFIXES gsm
            REQUIRED NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(GSM_LIBRARY NAMES gsm PATHS ${QUELLTAP_GSM_PREFIX}/lib
               REQUIRED NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
else()
  find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
  find_library(GSM_LIBRARY NAMES gsm REQUIRED)
endif()
add_library(gsm_lib INTERFACE)
target_include_directories(gsm_lib INTERFACE ${GSM_INCLUDE_DIR})
target_link_libraries(gsm_lib INTERFACE ${GSM_LIBRARY})
# The coder the library codes with; libgsm stays linked as the tests' reference.
set(QUELLTAP_GSM "own" CACHE STRING "GSM 06.10 coder: own or libgsm")
set_property(CACHE QUELLTAP_GSM PROPERTY STRINGS own libgsm)
if(NOT QUELLTAP_GSM MATCHES "^(own|libgsm)$")
  message(FATAL_ERROR "QUELLTAP_GSM must be own or libgsm, not '${QUELLTAP_GSM}'")
endif()
target_compile_definitions(gsm_lib INTERFACE QUELLTAP_GSM_OWN=$<IF:$<STREQUAL:${QUELLTAP_GSM},own>,1,0>)

find_package(Threads REQUIRED)

if(QUELLTAP_CHIPS STREQUAL "sim" AND NOT CMAKE_CROSSCOMPILING)
  find_path(SPANDSP_INCLUDE_DIR spandsp.h REQUIRED)
  find_library(SPANDSP_LIBRARY NAMES spandsp REQUIRED)
  add_library(spandsp_lib INTERFACE)
  target_include_directories(spandsp_lib INTERFACE ${SPANDSP_INCLUDE_DIR})
  target_link_libraries(spandsp_lib INTERFACE ${SPANDSP_LIBRARY} m)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CLI11 REQUIRED)
endif()
