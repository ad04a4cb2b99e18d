# What an application developer gets from `cmake --install`, the CMake
# package (find_package(quelltap CONFIG) -> quelltap::quelltap), quelltap.pc,
# and CPack's .tar.gz and .deb of the simulated Linux build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUELLTAP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quelltap)

# Components, one Debian package each: runtime (libquelltap0: the shared
# library and its soname link), dev (libquelltap-dev: header, development
# link, CMake files), tools (quelltap-tools: the command, its data, its man
# pages; also every install rule that names no component). Two more for
# `cmake --install` and the .tar.gz alone: pkgconfig (quelltap.pc) and doc;
# the .deb packages have theirs (Packages.cmake).
install(TARGETS quelltap EXPORT quelltapTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The simulator's control interface exists only in the simulated build, and
# ships with it.
set(quelltap_public_headers ${PROJECT_SOURCE_DIR}/include/quelltap/quelltap.h)
if(QUELLTAP_CHIPS STREQUAL "sim")
  file(GLOB quelltap_installed_sim_headers ${PROJECT_SOURCE_DIR}/include/quelltap/sim*.h)
  list(APPEND quelltap_public_headers ${quelltap_installed_sim_headers})
endif()
install(FILES ${quelltap_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelltap
        COMPONENT dev)
if(TARGET quelltap_cmd)
  install(TARGETS quelltap_cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(NOT WIN32)
    # In /usr the library is on the system's search path: no RUNPATH there
    # (Debian's rule); anywhere else the command finds it next door.
    install(CODE "
      if(CMAKE_INSTALL_PREFIX MATCHES \"/usr/?$\")
        file(RPATH_REMOVE FILE
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:quelltap_cmd>\")
      endif()" COMPONENT tools)
  endif()
endif()
# The demo's data: its speech, made by the build, and the script that
# makes it again. speech.cpp finds share/quelltap from the program's place.
if(TARGET quelltap_simworld AND QUELLTAP_DATA_BUILD_DIR)
  install(PROGRAMS ${QUELLTAP_DATA_BUILD_DIR}/make-speech.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/quelltap
          COMPONENT tools)
  if(TARGET quelltap_speech)
    install(DIRECTORY ${QUELLTAP_DATA_BUILD_DIR}/speech DESTINATION ${CMAKE_INSTALL_DATADIR}/quelltap
            COMPONENT tools FILES_MATCHING PATTERN "speech-*.wav")
    if(TARGET quelltap_cmd)
      add_dependencies(quelltap_cmd quelltap_speech)
    endif()
  endif()
  # Scenario files to run and to start one's own from.
  file(GLOB quelltap_examples ${PROJECT_SOURCE_DIR}/examples/*.json)
  install(FILES ${quelltap_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/quelltap/examples
          COMPONENT tools)
endif()
# The command's man pages, where the command's build makes them.
if(QUELLTAP_MAN_PAGES)
  install(FILES ${QUELLTAP_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()
if(WIN32)
  # The module-definition files and, when llvm-dlltool was found, the import
  # library for Microsoft's linker.
  install(FILES ${PROJECT_BINARY_DIR}/src/quelltap.def ${PROJECT_BINARY_DIR}/src/quelltap-decorated.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  if(QUELLTAP_LLVM_DLLTOOL)
    install(FILES ${PROJECT_BINARY_DIR}/src/quelltap.lib DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  endif()
endif()
# The documentation with the licence and the notices of what the shipped
# files hold: in share/doc/quelltap for `cmake --install` and the .tar.gz,
# laid out as in the source tree so that the README's links lead to the
# pages; the .deb packages have their own (Packages.cmake).
file(GLOB quelltap_docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.json)
set(quelltap_legal ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${quelltap_legal} DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT doc)
install(FILES ${quelltap_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT doc)

# The CMake package; a relocatable tree (the exported targets find their
# prefix from their own place).
install(EXPORT quelltapTargets NAMESPACE quelltap:: DESTINATION ${QUELLTAP_CMAKE_DIR} COMPONENT dev)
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
        DESTINATION ${QUELLTAP_CMAKE_DIR} COMPONENT dev)

# pkg-config. Installed to the prefix the build was configured for (with or
# without DESTDIR), quelltap.pc names it plainly, so that pkg-config sees
# the system's folders as such and leaves them out; installed anywhere else
# (`cmake --install --prefix DIR`, the .tar.gz) it finds its prefix from its
# own place, so that the tree can be moved. The .deb packages have their
# own, of /usr (Packages.cmake); `--component dev` leaves it out.
set(quelltap_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(quelltap_pc_template ${CMAKE_CURRENT_LIST_DIR}/templates/quelltap.pc.in)
set(QUELLTAP_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
configure_file(${quelltap_pc_template} ${PROJECT_BINARY_DIR}/pkgconfig/configured/quelltap.pc @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  configure_file(${quelltap_pc_template} ${PROJECT_BINARY_DIR}/pkgconfig/moved/quelltap.pc @ONLY)
else()
  string(REGEX REPLACE "[^/]+" ".." quelltap_pc_up "${quelltap_pc_dir}")
  set(QUELLTAP_PC_PREFIX "\${pcfiledir}/${quelltap_pc_up}")
  configure_file(${quelltap_pc_template} ${PROJECT_BINARY_DIR}/pkgconfig/moved/quelltap.pc @ONLY)
endif()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    set(quelltap_pc \"${PROJECT_BINARY_DIR}/pkgconfig/configured/quelltap.pc\")
  else()
    set(quelltap_pc \"${PROJECT_BINARY_DIR}/pkgconfig/moved/quelltap.pc\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${quelltap_pc_dir}\" TYPE FILE FILES \"\${quelltap_pc}\")"
  COMPONENT pkgconfig)

# The installed command finds the installed library next door.
if(TARGET quelltap_cmd AND NOT WIN32)
  file(RELATIVE_PATH quelltap_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(quelltap_cmd PROPERTIES INSTALL_RPATH "$ORIGIN/${quelltap_bin_to_lib}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Packages.cmake)
