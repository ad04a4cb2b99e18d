# The command's own tests run the built program.
if(TARGET quelltap_cmd)
  add_dependencies(test_convert quelltap_cmd)
  target_compile_definitions(test_convert PRIVATE QUELLTAP_CMD="$<TARGET_FILE:quelltap_cmd>")
endif()
target_compile_definitions(test_convert PRIVATE QUELLTAP_VERSION_TEXT="${PROJECT_VERSION}")
if(TARGET quelltap_man)
  add_dependencies(test_convert quelltap_man)
  target_compile_definitions(test_convert PRIVATE
    QUELLTAP_MAN_DIR="${PROJECT_BINARY_DIR}/tools/quelltap/man")
endif()
