# Run by CPack once a generator has made its packages: each .deb is finished by
# applauncher-deb-finish.py, so that its bytes do not depend on the build machine (its
# Installed-Size counted from the package's own members, not from the staged tree, whose
# symbolic links lead into the build machine's file system), and a package made for the root of
# the file system owns no /opt, which is the system's: it holds only its image's directory there.
# (A package made for another root, such as a test's, keeps the directories above its files,
# which that root may lack.)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
string(REGEX REPLACE "/+$" "" root "${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(drop "")
  get_filename_component(name "${package}" NAME)
  string(FIND "${name}" "${CPACK_PACKAGE_NAME}_" at)
  if(at EQUAL 0 AND root STREQUAL "")
    foreach(dir IN LISTS CPACK_APPLAUNCHER_NOT_OWNED)
      list(APPEND drop --drop ".${root}/${dir}")
    endforeach()
  endif()
  execute_process(COMMAND "${CPACK_APPLAUNCHER_PYTHON}" -I
                          "${CMAKE_CURRENT_LIST_DIR}/applauncher-deb-finish.py" ${drop} "${package}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ApplauncherPostBuild: ${package} cannot be finished:\n${out}")
  endif()
endforeach()
