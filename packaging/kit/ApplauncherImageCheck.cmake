# _applauncher_check_image: the build-time check of an application image as it will be
# installed. The component's install rules stage the image in the build tree, and the kit's
# applauncher-image-check reads each launcher's configuration there with the launcher library's
# own reader and asks the image's runtime what a launch would stop at: a key that is misspelt, a
# TOML syntax error, a runtime launch library that is not in the image, is none or is another
# runtime's, a script or module that the runtime would not find fail the build with the
# configuration file, line, column and what to change.
#
#   _applauncher_check_image(
#     COMPONENT <component>           the install component that holds the image
#     IMAGE <path>                    the image's directory, relative to the install prefix
#     LAUNCHERS <name>...             the launchers in bin/
#     CONFIGS <file>...               their configurations, in the same order (named in messages)
#     RUNTIMES <runtime>...           their runtimes, in the same order, or one for all
#     [FILES <file>...] [DIRECTORIES <dir>...])   the application's files: a change checks again
#
# -DAPPLAUNCHER_CHECK_IMAGE=OFF leaves the check out, for a build machine that lacks what the
# application finds at run time (a module from another package that is not installed there).

option(APPLAUNCHER_CHECK_IMAGE "Check each application image as it will be installed" ON)

function(_applauncher_check_image)
  cmake_parse_arguments(PARSE_ARGV 0 CHK "" "COMPONENT;IMAGE"
                        "LAUNCHERS;CONFIGS;RUNTIMES;FILES;DIRECTORIES")
  if(NOT APPLAUNCHER_CHECK_IMAGE)
    return()
  endif()
  if(NOT APPLAUNCHER_IMAGE_CHECK OR NOT EXISTS "${APPLAUNCHER_IMAGE_CHECK}")
    message(FATAL_ERROR "applauncher: the kit has no image check (${APPLAUNCHER_IMAGE_CHECK}); "
                        "set APPLAUNCHER_CHECK_IMAGE=OFF to build without it")
  endif()
  list(LENGTH CHK_LAUNCHERS count)
  list(LENGTH CHK_CONFIGS configs)
  list(LENGTH CHK_RUNTIMES runtimes)
  if(count EQUAL 0 OR NOT configs EQUAL count OR NOT (runtimes EQUAL count OR runtimes EQUAL 1))
    message(FATAL_ERROR "_applauncher_check_image: ${count} launchers, ${configs} configurations "
                        "and ${runtimes} runtimes do not pair up")
  endif()
  set(depends ${CHK_CONFIGS} ${CHK_FILES})
  foreach(dir IN LISTS CHK_DIRECTORIES)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    _applauncher_tree_files(CALLER applauncher DIR "${dir}" WHAT DIRECTORIES
                            SKIP "${_APPLAUNCHER_DIRECTORY_SKIP}" OUT_FILES files)
    list(APPEND depends ${files})
  endforeach()

  set(work "${CMAKE_CURRENT_BINARY_DIR}/applauncher-${CHK_COMPONENT}-check")
  set(root "${work}/root")
  set(checks "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET CHK_LAUNCHERS ${i} launcher)
    list(GET CHK_CONFIGS ${i} config)
    if(runtimes EQUAL count)
      list(GET CHK_RUNTIMES ${i} runtime)
    else()
      list(GET CHK_RUNTIMES 0 runtime)
    endif()
    list(APPEND checks COMMAND "${APPLAUNCHER_IMAGE_CHECK}" --runtime "${runtime}" --shown-as "${config}"
                               "${root}/${CHK_IMAGE}" "${launcher}")
  endforeach()

  # A fresh stage each time, so that a file no longer installed is no longer found.
  add_custom_command(OUTPUT "${work}/checked"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${root}" "${work}/checked"
    COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
            ${CMAKE_COMMAND} --install "${CMAKE_BINARY_DIR}" --config $<CONFIG>
            --component "${CHK_COMPONENT}" --prefix "${root}"
    ${checks}
    COMMAND ${CMAKE_COMMAND} -E touch "${work}/checked"
    DEPENDS ${depends} "${APPLAUNCHER_IMAGE_CHECK}"
    COMMENT "Checking the image of ${CHK_COMPONENT} as it will be installed"
    VERBATIM)
  add_custom_target(applauncher-${CHK_COMPONENT}-check ALL DEPENDS "${work}/checked")
  # The stage needs everything the component installs built first: the kit's targets of the
  # component (applauncher-<component>, applauncher-<component>-<part>), whenever in this
  # directory they are made.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _applauncher_check_after_build [[${CHK_COMPONENT}]])")
endfunction()

function(_applauncher_check_after_build component)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    string(FIND "${target}" "applauncher-${component}-" at)
    if((target STREQUAL "applauncher-${component}" OR at EQUAL 0)
       AND NOT target STREQUAL "applauncher-${component}-check")
      add_dependencies(applauncher-${component}-check ${target})
    endif()
  endforeach()
endfunction()
