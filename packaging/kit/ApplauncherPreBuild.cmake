# Run by CPack between staging and packing, once for each generator.
string(REGEX REPLACE "/+$" "" root "${CPACK_PACKAGING_INSTALL_PREFIX}")
# Each component is staged in a directory of its own; what follows changes the package's.
set(staged_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_APPLAUNCHER_COMPONENT}${root}")

# No staged file is newer than SOURCE_DATE_EPOCH (which ApplauncherCPackProject.cmake sets when
# the builder does not): the archives then hold the same times at every rebuild. rpm's own
# clamping does not reach the files of a package CPack packs. Called once the staged trees are
# final.
function(_applauncher_clamp_times)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
  endif()
  foreach(component IN ITEMS ${CPACK_APPLAUNCHER_COMPONENT} ${CPACK_APPLAUNCHER_COMPONENT}-debug)
    set(dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}")
    if(IS_DIRECTORY "${dir}")
      execute_process(COMMAND find "${dir}" -newermt "@$ENV{SOURCE_DATE_EPOCH}"
                              -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "ApplauncherPreBuild: cannot set the times of ${dir}")
      endif()
    endif()
  endforeach()
endfunction()

# Every name the packages hold was checked when the project was configured, but the build adds
# files too (a bundled interpreter's, say): a name that rpm would expand (%), that would end the
# quoted name in its spec file (" or a backslash) or that holds a control character (a line
# break would add a line to the spec file or to dpkg's lists) stops the packing.
foreach(component IN ITEMS ${CPACK_APPLAUNCHER_COMPONENT} ${CPACK_APPLAUNCHER_COMPONENT}-debug)
  set(dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${dir}")
    continue()
  endif()
  execute_process(COMMAND find "${dir}" -mindepth 1
                          "(" -name "*[%\"\\\\]*" -o -name "*[[:cntrl:]]*" ")" -printf "%P\\n"
                  RESULT_VARIABLE status OUTPUT_VARIABLE unsafe ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ApplauncherPreBuild: cannot list ${dir}: ${error}")
  endif()
  if(NOT unsafe STREQUAL "")
    message(FATAL_ERROR "ApplauncherPreBuild: the package would hold names with %, \", a "
                        "backslash or a control character:\n${unsafe}")
  endif()
endforeach()

# Launchers of one binary become hard links to the first: one file in the package, whose name
# through which it is started still picks its configuration.
foreach(link IN LISTS CPACK_APPLAUNCHER_HARD_LINKS)
  string(REPLACE "|" ";" link "${link}")
  list(GET link 0 name)
  list(GET link 1 target)
  file(REMOVE "${staged_root}/${name}")
  file(CREATE_LINK "${staged_root}/${target}" "${staged_root}/${name}")
endforeach()

if(CPACK_GENERATOR STREQUAL "RPM")
  foreach(component IN ITEMS ${CPACK_APPLAUNCHER_COMPONENT} ${CPACK_APPLAUNCHER_COMPONENT}-debug)
    foreach(path IN LISTS CPACK_APPLAUNCHER_DEB_ONLY)
      file(REMOVE_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${root}/${path}")
    endforeach()
  endforeach()
  _applauncher_clamp_times()
  return()
endif()

# Debian wants a symlink from one top directory into another absolute, rpm-based distributions
# want it relative: the staged links are relative, and the .deb gets them absolute, for the root
# the package is made for.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  _applauncher_clamp_times()
  return()
endif()
foreach(link IN LISTS CPACK_APPLAUNCHER_LINKS)
  string(REPLACE "|" ";" link "${link}")
  list(GET link 0 name)
  list(GET link 1 target)
  set(staged "${staged_root}/${name}")
  if(NOT IS_SYMLINK "${staged}")
    message(FATAL_ERROR "ApplauncherPreBuild: ${staged} is not a staged symlink")
  endif()
  file(REMOVE "${staged}")
  file(CREATE_LINK "${root}/${target}" "${staged}" SYMBOLIC)
endforeach()
_applauncher_clamp_times()
