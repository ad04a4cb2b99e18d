# The simulator library calls the exported interface, which the static core
# provides: list the core again after it.
target_link_libraries(test_${module} PRIVATE quelltap_simworld quelltap_core)
