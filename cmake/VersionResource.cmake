# A VERSIONINFO resource for a Windows binary, from the project version:
#   quelltap_version_resource(target file-name VFT_DLL|VFT_APP "description")
# and the link options that mark an image as needing Windows Vista (6.0):
# the DLL imports GetTickCount64.
set(QUELLTAP_WINDOWS_VERSION_FLAGS -Wl,--major-os-version,6,--minor-os-version,0
    -Wl,--major-subsystem-version,6,--minor-subsystem-version,0)
function(quelltap_version_resource target file_name file_type description)
  set(QUELLTAP_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(QUELLTAP_RC_FILE_NAME ${file_name})
  set(QUELLTAP_RC_FILE_TYPE ${file_type})
  set(QUELLTAP_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
