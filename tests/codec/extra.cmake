# The corpus test takes its DTMF keys from the detector tests' spandsp signals
# (host only, like the test itself).
if(NOT CMAKE_CROSSCOMPILING)
  target_sources(test_${module} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/detect/signals_support.cpp)
endif()
