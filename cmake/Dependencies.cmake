# Debian packages the build relies on (scripts/setup installs them).
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
find_library(GSM_LIBRARY NAMES gsm REQUIRED)
add_library(gsm_lib INTERFACE)
target_include_directories(gsm_lib INTERFACE ${GSM_INCLUDE_DIR})
target_link_libraries(gsm_lib INTERFACE ${GSM_LIBRARY})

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
