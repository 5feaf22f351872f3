# find_package(applauncher CONFIG): the installed kit. Gives the paths of its binaries and the
# function applauncher_add_package (ApplauncherPackage.cmake), which lays out an application
# image and sets up its .deb and .rpm.
get_filename_component(APPLAUNCHER_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_applauncher_dir "${APPLAUNCHER_PREFIX}/lib/applauncher")
set(APPLAUNCHER_LAUNCHER "${_applauncher_dir}/applauncher")
set(APPLAUNCHER_LAUNCHER_NO_OWNER_QUERY "${_applauncher_dir}/applauncher-no-owner-query")
set(APPLAUNCHER_LIBRARY "${_applauncher_dir}/libapplauncher.so")
set(APPLAUNCHER_RUNTIME_DIR "${_applauncher_dir}/runtimes")
set(APPLAUNCHER_IMAGE_CHECK "${_applauncher_dir}/applauncher-image-check")
unset(_applauncher_dir)
set(APPLAUNCHER_CHECK "${APPLAUNCHER_PREFIX}/bin/applauncher-check")
if(NOT EXISTS "${APPLAUNCHER_CHECK}")
  unset(APPLAUNCHER_CHECK)
endif()

foreach(_applauncher_file IN ITEMS "${APPLAUNCHER_LAUNCHER}" "${APPLAUNCHER_LAUNCHER_NO_OWNER_QUERY}"
                                   "${APPLAUNCHER_LIBRARY}")
  if(NOT EXISTS "${_applauncher_file}")
    set(applauncher_FOUND FALSE)
    set(applauncher_NOT_FOUND_MESSAGE "the kit is incomplete: ${_applauncher_file} is missing")
    return()
  endif()
endforeach()
unset(_applauncher_file)

include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherImageCheck.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherRuntimePerl.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherPackage.cmake")
