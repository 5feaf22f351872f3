# Binds each launcher that a .deb or an .rpm holds to that package: the launcher's binding area
# (linux/native/applauncher/LinuxPackageBinding.h) gets the text "deb:<name>" or "rpm:<name>",
# and the launcher then asks its own package manager about that one package before it searches
# (docs/packaging.md). Only the area's bytes change: the code, the build id and so the debug
# packages stay those of the build, and the same input gives the same bytes.
#
# One file, three uses:
#   - included by ApplauncherPackage.cmake: defines _applauncher_bind_launchers below, whose
#     settings have CPack run this file for each generator;
#   - run by CPack between staging and packing: binds the staged launchers of the package to the
#     generator's package, so that the .deb's copies name the .deb and the .rpm's the .rpm, from
#     one image;
#   - cmake -DAPPLAUNCHER_BIND_FILE=<launcher> -DAPPLAUNCHER_BIND_TYPE=deb|rpm
#           -DAPPLAUNCHER_BIND_NAME=<package> -P ApplauncherBind.cmake
#     binds one launcher file in place.

# Binds `file` (an unbound launcher, or one bound to exactly this already: the launchers of one
# binary are one file under several names) to the package `name` of `type`. A name that the
# area cannot hold leaves the launcher unbound, with a warning: it then searches as before.
function(_applauncher_bind file type name)
  set(text "${type}:${name}")
  string(LENGTH "${text}" text_length)
  if(NOT name MATCHES "^[A-Za-z0-9][A-Za-z0-9+._-]*$" OR text_length GREATER 239)
    message(WARNING "ApplauncherBind: ${file} stays unbound: \"${name}\" does not fit its "
                    "binding area")
    return()
  endif()
  # The marker "dorx-binding-v1" and its NUL, then 240 bytes of text.
  string(HEX "dorx-binding-v1" marker)
  string(APPEND marker "00")
  file(READ "${file}" content HEX)
  string(FIND "${content}" "${marker}" first)
  string(FIND "${content}" "${marker}" last REVERSE)
  math(EXPR odd "${first} % 2")
  if(first LESS 0 OR NOT first EQUAL last OR odd)
    message(FATAL_ERROR "ApplauncherBind: ${file} has no single binding area: it is no launcher "
                        "of this kit")
  endif()
  math(EXPR offset "${first} / 2 + 16")
  math(EXPR text_at "${first} + 32")
  string(SUBSTRING "${content}" ${text_at} 480 area)
  string(HEX "${text}" wanted)
  math(EXPR padding "480 - 2 * ${text_length}")
  string(REPEAT "0" ${padding} zeros)
  string(APPEND wanted "${zeros}")
  if(area STREQUAL wanted)
    return()
  endif()
  string(REPEAT "0" 480 unbound)
  if(NOT area STREQUAL unbound)
    message(FATAL_ERROR "ApplauncherBind: the binding area of ${file} is not as built")
  endif()

  # The text goes onto the area's zeros, which end it; the file keeps its time.
  file(TIMESTAMP "${file}" mtime "%s" UTC)
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(base "${file}" NAME)
  set(piece "${dir}/.${base}.binding")
  file(WRITE "${piece}" "${text}")
  execute_process(COMMAND dd "if=${piece}" "of=${file}" bs=1 "seek=${offset}" conv=notrunc
                             status=none
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  file(REMOVE "${piece}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ApplauncherBind: cannot write the binding of ${file}: ${error}")
  endif()
  execute_process(COMMAND touch -m -d "@${mtime}" "${file}" RESULT_VARIABLE status)
  file(READ "${file}" area OFFSET ${offset} LIMIT 240 HEX)
  if(NOT status EQUAL 0 OR NOT area STREQUAL wanted)
    message(FATAL_ERROR "ApplauncherBind: the binding of ${file} did not take")
  endif()
endfunction()

if(DEFINED APPLAUNCHER_BIND_FILE)
  _applauncher_bind("${APPLAUNCHER_BIND_FILE}" "${APPLAUNCHER_BIND_TYPE}"
                    "${APPLAUNCHER_BIND_NAME}")
  return()
endif()

if(DEFINED CPACK_TEMPORARY_INSTALL_DIRECTORY)
  if(CPACK_GENERATOR STREQUAL "DEB")
    set(type deb)
  elseif(CPACK_GENERATOR STREQUAL "RPM")
    set(type rpm)
  else()
    return()
  endif()
  string(REGEX REPLACE "/+$" "" root "${CPACK_PACKAGING_INSTALL_PREFIX}")
  foreach(launcher IN LISTS CPACK_APPLAUNCHER_BIND_LAUNCHERS)
    _applauncher_bind(
      "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_APPLAUNCHER_COMPONENT}${root}/${launcher}"
      ${type} "${CPACK_APPLAUNCHER_BIND_NAME}")
  endforeach()
  return()
endif()

# The launchers of the package NAME, whose image lies at IMAGE (relative to the root), that ask
# for their owner (OWNER_QUERY ON) among LAUNCHERS are bound, first of the steps between staging
# and packing, before any of them becomes a hard link of another. Gives the CPack settings
# ("CPACK_<name>=<value>" items) in OUT_CPACK_SETTINGS and this step in OUT_PRE_BUILD_SCRIPTS.
function(_applauncher_bind_launchers)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;IMAGE;OUT_CPACK_SETTINGS;OUT_PRE_BUILD_SCRIPTS"
                        "LAUNCHERS")
  set(settings "CPACK_APPLAUNCHER_BIND_NAME=${ARG_NAME}" "CPACK_APPLAUNCHER_BIND_LAUNCHERS=")
  foreach(launcher IN LISTS ARG_LAUNCHERS)
    get_property(owner_query GLOBAL PROPERTY _APPLAUNCHER_LAUNCHER_${launcher}_OWNER_QUERY)
    if(owner_query)
      list(APPEND settings "CPACK_APPLAUNCHER_BIND_LAUNCHERS=${ARG_IMAGE}/bin/${launcher}")
    endif()
  endforeach()
  set(${ARG_OUT_CPACK_SETTINGS} "${settings}" PARENT_SCOPE)
  set(${ARG_OUT_PRE_BUILD_SCRIPTS} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" PARENT_SCOPE)
endfunction()
