# Run by CPack once a generator has made its packages: each .deb is finished by
# applauncher-deb-finish.py, so that its bytes do not depend on the build machine: its
# Installed-Size counted from the package's own members, not from the staged tree, whose
# symbolic links lead into the build machine's file system.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_APPLAUNCHER_PYTHON}" -I
                          "${CMAKE_CURRENT_LIST_DIR}/applauncher-deb-finish.py" "${package}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ApplauncherPostBuild: ${package} cannot be finished:\n${out}")
  endif()
endforeach()
