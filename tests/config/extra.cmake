# The settings a process starts with are checked in a binary of their own:
# the other config tests change them.
file(GLOB fresh_sources CONFIGURE_DEPENDS ${dir}/fresh/*_test.cpp)
file(GLOB fresh_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
add_executable(test_config_fresh ${fresh_sources} ${fresh_support})
target_link_libraries(test_config_fresh PRIVATE quelltap_core quelltap_testing quelltap_warnings
                      GTest::gtest_main)
if(TARGET quelltap_simworld)
  target_link_libraries(test_config_fresh PRIVATE quelltap_simworld quelltap_core)
endif()
gtest_discover_tests(test_config_fresh WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                     PROPERTIES LABELS ${module} DISCOVERY_TIMEOUT 60)
