# Read by cpack for each generator. A package built under another packaging prefix (a staging
# root, as the tests use) holds that prefix's directories too; rpm would take them as the
# package's own and give them the package's modes when it installs it, so the .rpm leaves them,
# and the system directories under them, to the system.
if(CPACK_GENERATOR STREQUAL "RPM" AND NOT CPACK_PACKAGING_INSTALL_PREFIX MATCHES "^/*$")
  string(REGEX REPLACE "/+$" "" _applauncher_root "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(_applauncher_dirs)
  foreach(dir IN LISTS CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION)
    list(APPEND _applauncher_dirs "${_applauncher_root}${dir}")
  endforeach()
  set(dir "${_applauncher_root}")
  while(NOT dir MATCHES "^/*$")
    list(APPEND _applauncher_dirs "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${_applauncher_dirs})
endif()
