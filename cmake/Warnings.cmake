# Warning flags for the project's own targets (not for third-party code).
add_library(quelltap_warnings INTERFACE)
target_compile_options(quelltap_warnings INTERFACE
  -Wall -Wextra -Wundef -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> $<$<CXX_COMPILER_ID:Clang>:-Wshadow-uncaptured-local>
  $<$<BOOL:${QUELLTAP_WERROR}>:-Werror>)
