# What an application developer gets from `cmake --install`, the CMake
# package (find_package(quelltap CONFIG) -> quelltap::quelltap), quelltap.pc,
# and CPack's .tar.gz and .deb of the simulated Linux build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUELLTAP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quelltap)

install(TARGETS quelltap EXPORT quelltapTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The simulator's control interface exists only in the simulated build, and
# ships with it.
set(quelltap_public_headers ${PROJECT_SOURCE_DIR}/include/quelltap/quelltap.h)
if(QUELLTAP_CHIPS STREQUAL "sim")
  file(GLOB quelltap_installed_sim_headers ${PROJECT_SOURCE_DIR}/include/quelltap/sim*.h)
  list(APPEND quelltap_public_headers ${quelltap_installed_sim_headers})
endif()
install(FILES ${quelltap_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelltap)
if(TARGET quelltap_cmd)
  install(TARGETS quelltap_cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  # The module-definition files and, when llvm-dlltool was found, the import
  # library for Microsoft's linker.
  install(FILES ${PROJECT_BINARY_DIR}/src/quelltap.def ${PROJECT_BINARY_DIR}/src/quelltap-decorated.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(QUELLTAP_LLVM_DLLTOOL)
    install(FILES ${PROJECT_BINARY_DIR}/src/quelltap.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
file(GLOB quelltap_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${quelltap_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package; a relocatable tree (the exported targets find their
# prefix from their own place).
install(EXPORT quelltapTargets NAMESPACE quelltap:: DESTINATION ${QUELLTAP_CMAKE_DIR})
if(QUELLTAP_CHIPS STREQUAL "sim")
  set(QUELLTAP_SIMULATED TRUE)  # QSim_* and include/quelltap/sim*.h are there
else()
  set(QUELLTAP_SIMULATED FALSE)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/templates/quelltapConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/quelltapConfig.cmake
                              INSTALL_DESTINATION ${QUELLTAP_CMAKE_DIR})
# 0.x releases make no promise from one minor version to the next.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quelltapConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quelltapConfig.cmake ${PROJECT_BINARY_DIR}/quelltapConfigVersion.cmake
        DESTINATION ${QUELLTAP_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so the tree
# can be unpacked anywhere.
set(quelltap_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUELLTAP_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  string(REGEX REPLACE "[^/]+" ".." quelltap_pc_up "${quelltap_pc_dir}")
  set(QUELLTAP_PC_PREFIX "\${pcfiledir}/${quelltap_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/quelltap.pc.in ${PROJECT_BINARY_DIR}/quelltap.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quelltap.pc DESTINATION ${quelltap_pc_dir})

# The installed command finds the installed library next door.
if(TARGET quelltap_cmd AND NOT WIN32)
  file(RELATIVE_PATH quelltap_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(quelltap_cmd PROPERTIES INSTALL_RPATH "$ORIGIN/${quelltap_bin_to_lib}")
endif()

# Packages of the simulated Linux build: cpack -G TGZ, cpack -G DEB.
if(NOT WIN32 AND QUELLTAP_CHIPS STREQUAL "sim")
  set(CPACK_PACKAGE_NAME quelltap)
  set(CPACK_PACKAGE_VENDOR "quelltap")
  set(CPACK_PACKAGE_CONTACT "quelltap developers <quelltap@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Telephone recording hardware library, simulated hardware build")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SOURCE_GENERATOR "")
  set(CPACK_PACKAGE_FILE_NAME quelltap-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}-sim)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
