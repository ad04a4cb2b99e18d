# Packages of the simulated Linux build (cpack -G TGZ, cpack -G DEB): one
# .tar.gz of the whole installed tree, and the .deb packages as Debian
# ships a library:
#   libquelltapN     the shared library, N its soname's major (runtime)
#   libquelltap-dev  header, .so link, CMake and pkg-config files, the docs
#                    but the command's (dev)
#   quelltap-tools   the command, its data and man pages, its docs (tools)
# Each .deb has usr/share/doc/<package>/copyright (Debian's machine-readable
# form of LICENSE and THIRD-PARTY-NOTICES) and changelog.gz; those, the docs
# and the -dev package's quelltap.pc of /usr come from the deb-* components,
# which `cmake --install` and the .tar.gz leave out. The README, whose links
# lead into the source tree's layout, stays in the .tar.gz.
if(WIN32 OR NOT QUELLTAP_CHIPS STREQUAL "sim")
  return()
endif()

# The library's package is named after its soname, libquelltap.so.MAJOR.
set(quelltap_lib_pkg libquelltap${PROJECT_VERSION_MAJOR})
string(TOUPPER ${quelltap_lib_pkg} quelltap_lib_var)
set(quelltap_deb_packages ${quelltap_lib_pkg} libquelltap-dev quelltap-tools)
# Every page of docs/ in one package: the command's in quelltap-tools, all
# others in libquelltap-dev (the pages link only to pages of their package).
set(quelltap_deb_doc_${quelltap_lib_pkg})
set(quelltap_deb_doc_quelltap-tools docs/demo.md docs/scenarios.md docs/scenario.schema.json)
file(GLOB quelltap_deb_doc_libquelltap-dev RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md
     ${PROJECT_SOURCE_DIR}/docs/*.json)
list(REMOVE_ITEM quelltap_deb_doc_libquelltap-dev ${quelltap_deb_doc_quelltap-tools})
set(quelltap_deb_component_${quelltap_lib_pkg} deb-runtime)
set(quelltap_deb_component_libquelltap-dev deb-dev)
set(quelltap_deb_component_quelltap-tools deb-tools)

# The changelog of a package built from this tree (native: no Debian
# revision), dated by SOURCE_DATE_EPOCH when given so that the same tree
# gives the same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(quelltap_deb_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(quelltap_deb_epoch 1798761600)  # 2027-01-01
endif()
execute_process(COMMAND date -u -R -d @${quelltap_deb_epoch} OUTPUT_VARIABLE quelltap_deb_date
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QUELLTAP_DEB_MAINTAINER "quelltap authors <quelltap@users.noreply.example.org>")
set(quelltap_deb_dir ${PROJECT_BINARY_DIR}/deb)
foreach(pkg IN LISTS quelltap_deb_packages)
  set(dir ${quelltap_deb_dir}/${pkg})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/changelog
       "${pkg} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n"
       " -- ${QUELLTAP_DEB_MAINTAINER}  ${quelltap_deb_date}\n")
  execute_process(COMMAND gzip -9nf ${dir}/changelog RESULT_VARIABLE gz)
  if(NOT gz EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${dir}/changelog")
  endif()
  set(component ${quelltap_deb_component_${pkg}})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/templates/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} RENAME copyright
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  foreach(doc IN LISTS quelltap_deb_doc_${pkg})
    install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endforeach()
# The packages install to /usr: their quelltap.pc names it plainly.
set(quelltap_deb_prefix /usr)
set(QUELLTAP_PC_PREFIX ${quelltap_deb_prefix})
configure_file(${quelltap_pc_template} ${PROJECT_BINARY_DIR}/pkgconfig/deb/quelltap.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/deb/quelltap.pc DESTINATION ${quelltap_pc_dir}
        COMPONENT deb-dev EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME quelltap)
set(CPACK_PACKAGE_VENDOR "the quelltap authors")
set(CPACK_PACKAGE_CONTACT "${QUELLTAP_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Telephone recording hardware library, simulated hardware build")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_FILE_NAME quelltap-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}-sim)
set(CPACK_STRIP_FILES ON)
# The generator's own choice of components (TGZ: the installed tree; DEB:
# the three packages with their Debian files and quelltap.pc). A component
# of another name (say the man pages' own) goes with the command.
get_cmake_property(quelltap_components COMPONENTS)
set(quelltap_deb_components)
set(quelltap_tgz_components)
set(quelltap_other_components)
foreach(component IN LISTS quelltap_components)
  if(component MATCHES "^deb-")
    list(APPEND quelltap_deb_components ${component})
  elseif(component MATCHES "^(doc|pkgconfig)$")
    list(APPEND quelltap_tgz_components ${component})
  else()
    list(APPEND quelltap_deb_components ${component})
    list(APPEND quelltap_tgz_components ${component})
    if(NOT component MATCHES "^(runtime|dev|tools)$")
      list(APPEND quelltap_other_components ${component})
    endif()
  endif()
endforeach()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
if(CPACK_GENERATOR STREQUAL \"DEB\")
  # Each package gives its own summary, the first line of its description.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${quelltap_deb_prefix})
  set(CPACK_COMPONENTS_ALL ${quelltap_deb_components})
else()
  set(CPACK_COMPONENTS_ALL ${quelltap_tgz_components})
endif()
")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(quelltap_groups runtime:${quelltap_lib_pkg} deb-runtime:${quelltap_lib_pkg} dev:libquelltap-dev
    deb-dev:libquelltap-dev tools:quelltap-tools deb-tools:quelltap-tools)
foreach(component IN LISTS quelltap_other_components)
  list(APPEND quelltap_groups ${component}:quelltap-tools)
endforeach()
foreach(pair IN LISTS quelltap_groups)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 group)
  string(TOUPPER ${component} upper)
  set(CPACK_COMPONENT_${upper}_GROUP ${group})
endforeach()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # the library package's shlibs file
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# dpkg-shlibdeps finds the library the command needs in this build; the
# dependency on its package is written out below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(quelltap_soversion ${PROJECT_VERSION_MAJOR})
set(quelltap_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_${quelltap_lib_var}_PACKAGE_NAME ${quelltap_lib_pkg})
set(CPACK_DEBIAN_${quelltap_lib_var}_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_${quelltap_lib_var}_DESCRIPTION
    "multi-line telephone recording hardware library (simulated hardware)
quelltap drives multi-line telephone recording hardware (USB boxes and
PCI cards) through a flat C interface: line states, DTMF and caller ID,
recording into GSM 06.10 files, listening, and conversion to WAV files.

This build runs on a simulated hardware layer: virtual USB boxes and PCI
cards, simulated wave devices and a discrete-event clock.

This package holds the shared library.")
# The ldconfig trigger updates the loader cache; DebFinish.cmake takes out
# the maintainer scripts that CPack adds to call ldconfig itself.
set(CPACK_DEBIAN_${quelltap_lib_var}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/templates/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebFinish.cmake)

set(CPACK_DEBIAN_LIBQUELLTAP-DEV_PACKAGE_NAME libquelltap-dev)
set(CPACK_DEBIAN_LIBQUELLTAP-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBQUELLTAP-DEV_PACKAGE_DEPENDS "${quelltap_lib_pkg} ${quelltap_exact}")
set(CPACK_DEBIAN_LIBQUELLTAP-DEV_DESCRIPTION
    "multi-line telephone recording hardware library - development files
quelltap drives multi-line telephone recording hardware (USB boxes and
PCI cards) through a flat C interface, here on simulated hardware.

This package holds the header files (the interface and the simulator's
control), the development link, the CMake package (find_package(quelltap))
and the pkg-config file.")

set(CPACK_DEBIAN_QUELLTAP-TOOLS_PACKAGE_NAME quelltap-tools)
set(CPACK_DEBIAN_QUELLTAP-TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_QUELLTAP-TOOLS_PACKAGE_DEPENDS "${quelltap_lib_pkg} ${quelltap_exact}")
set(CPACK_DEBIAN_QUELLTAP-TOOLS_PACKAGE_SUGGESTS "espeak-ng, sox")
set(CPACK_DEBIAN_QUELLTAP-TOOLS_DESCRIPTION
    "multi-line telephone recording hardware library - command-line program
quelltap drives multi-line telephone recording hardware (USB boxes and
PCI cards) through a flat C interface, here on simulated hardware.

This package holds the quelltap command: record conversion, WAV file
information and gain, DTMF and caller-ID detection over WAV files, and a
recording application run on simulated calls (quelltap demo, quelltap
run), with the speech the demonstration plays.")

include(CPack)
