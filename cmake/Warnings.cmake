# Warning flags for the project's own targets (not for third-party code).
add_library(quelltap_warnings INTERFACE)
target_compile_options(quelltap_warnings INTERFACE
  -Wall -Wextra -Wundef -Wshadow=local -Wno-missing-field-initializers
  $<$<BOOL:${QUELLTAP_WERROR}>:-Werror>)
