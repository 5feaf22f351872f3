# Read by cpack for each generator.

# Without SOURCE_DATE_EPOCH from the builder, the newest changelog entry's time stands for the
# build's, as dpkg-buildpackage takes it: the files' times, the .rpm's build time and the
# archives' then come out the same at every rebuild.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND DEFINED CPACK_APPLAUNCHER_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_APPLAUNCHER_SOURCE_DATE_EPOCH}")
endif()

# The values that come from the package's arguments, each as the kit wrote it down: nothing of
# them is read as CMake code.
foreach(_applauncher_field IN LISTS CPACK_APPLAUNCHER_FIELDS)
  file(READ "${CPACK_APPLAUNCHER_FIELDS_DIR}/${_applauncher_field}" ${_applauncher_field})
endforeach()

string(REGEX REPLACE "/+$" "" _applauncher_root "${CPACK_PACKAGING_INSTALL_PREFIX}")
if(CPACK_GENERATOR STREQUAL "RPM")
  # The copyright file is the package's licence: rpm keeps it even where documentation is not
  # installed.
  string(TOUPPER "${CPACK_APPLAUNCHER_COMPONENT}" _applauncher_main)
  set(CPACK_RPM_${_applauncher_main}_USER_FILELIST
      "%license ${_applauncher_root}/${CPACK_APPLAUNCHER_LICENSE_FILE}")
endif()

# A package built under another packaging prefix (a staging root, as the tests use) holds that
# prefix's directories too; rpm would take them as the package's own and give them the
# package's modes when it installs it, so the .rpm leaves them, and the system directories under
# them, to the system.
if(CPACK_GENERATOR STREQUAL "RPM" AND NOT _applauncher_root STREQUAL "")
  set(_applauncher_dirs)
  foreach(dir IN LISTS CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ITEMS /etc /usr /usr/bin
                 /usr/lib /usr/share /usr/share/doc)
    list(APPEND _applauncher_dirs "${_applauncher_root}${dir}")
  endforeach()
  set(dir "${_applauncher_root}")
  while(NOT dir MATCHES "^/*$")
    list(APPEND _applauncher_dirs "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${_applauncher_dirs})
endif()
