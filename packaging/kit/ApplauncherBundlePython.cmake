# An image that carries its Python interpreter: applauncher_add_package(... BUNDLE_PYTHON ...).
#
#   BUNDLE_PYTHON [PACKAGES <deb>...]       Debian packages whose Python modules the
#                                           application needs (python3-yaml, ...), C
#                                           extensions included
#                 [MODULE_DIRS <dir>...]    directories of Python modules it needs
#                 [KEEP <part>...]          parts of the standard library left out by default
#                                           that it needs (test, tkinter, ensurepip, ...)
#
# The image's lib/python holds the kit's interpreter (Debian's python3.11), its standard
# library without the test suite, the GUI and the development files, lib-dynload, the
# dependencies in lib/python3/dist-packages, every shared library these need except glibc's
# (found through RUNPATHs relative to $ORIGIN, and to the installed home for secure-execution
# mode), all byte-compiled, and MANIFEST, the origin of each file. Every Python launcher's
# configuration names it, runtime.home = "$APPDIR/lib/python", and the build stops when one does
# not, or when the application's modules import one that the image does not hold.
#
# The packages then depend on glibc alone: the .deb on libc6 (>= the version the files' symbols
# need, read from libc6's symbols file as dpkg-shlibdeps reads it), the .rpm on the glibc
# symbol versions they use. The bundle is made at build time, again whenever dpkg's database
# changes (a security update of a bundled package, say); SOURCE_DATE_EPOCH, when set, makes it
# reproducible.

set(_APPLAUNCHER_BUNDLE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Called by applauncher_add_package for BUNDLE_PYTHON:
#
#   _applauncher_bundle_python(
#     NAME <package> COMPONENT <component> STAGE <dir> PREFIX <image directory, no leading />
#     LAUNCHER <first launcher> RUNTIME <its runtime>
#     LAUNCHER_FILE <the launcher binary> RUNTIME_FILE <the runtime library>
#     CONFIGS <toml>... RUNTIMES <runtime>...      every launcher's, in the same order
#     IMAGE <dir> IMAGE_STAMP <file> IMAGE_MANIFEST <file>   the image laid out at build time
#     [OWN_MODULES <bool>]                         whether the kit compiles modules of the image's
#     [DEB_DEPENDS <dependency>...] [RPM_REQUIRES <dependency>...]   the package's, for a warning
#     OUT_COPYRIGHT <var>                          the copyright file's stanza for the bundle
#     OUT_LINTIAN <var>                            lintian's overrides for the bundle
#     OUT_CPACK_SCRIPT <var> OUT_CPACK_INFO <var>  a CPACK_PRE_BUILD_SCRIPTS entry, and the file
#                                                  it reads: CPACK_APPLAUNCHER_BUNDLE_INFO
#     BUNDLE <BUNDLE_PYTHON's values>)
#
# It adds the rules that make the bundle and check the image against it, and installs the
# bundle into the component. The packages then depend on glibc (added by the CPack script) and on
# what the package names, which should be nothing of the system's Python.
function(_applauncher_bundle_python)
  set(one NAME COMPONENT STAGE PREFIX LAUNCHER RUNTIME LAUNCHER_FILE RUNTIME_FILE IMAGE
          IMAGE_STAMP IMAGE_MANIFEST OWN_MODULES OUT_COPYRIGHT OUT_LINTIAN OUT_CPACK_SCRIPT
          OUT_CPACK_INFO)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "${one}"
                        "CONFIGS;RUNTIMES;DEB_DEPENDS;RPM_REQUIRES;BUNDLE")
  foreach(keyword IN ITEMS NAME COMPONENT STAGE PREFIX LAUNCHER RUNTIME LAUNCHER_FILE
                           RUNTIME_FILE IMAGE IMAGE_STAMP IMAGE_MANIFEST OUT_COPYRIGHT
                           OUT_LINTIAN OUT_CPACK_SCRIPT OUT_CPACK_INFO)
    if(NOT DEFINED ARG_${keyword})
      message(FATAL_ERROR "_applauncher_bundle_python: ${keyword} is missing")
    endif()
  endforeach()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "_applauncher_bundle_python: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  cmake_parse_arguments(BUNDLE "" "" "PACKAGES;MODULE_DIRS;KEEP" ${ARG_BUNDLE})
  if(BUNDLE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "applauncher_add_package: BUNDLE_PYTHON: unknown arguments: "
                        "${BUNDLE_UNPARSED_ARGUMENTS} (PACKAGES, MODULE_DIRS or KEEP)")
  endif()
  if(NOT ARG_RUNTIME STREQUAL "python")
    message(FATAL_ERROR "applauncher_add_package: BUNDLE_PYTHON needs the python runtime")
  endif()
  # The interpreter the kit's runtime was built against, not whichever python3.11 is on PATH.
  find_program(APPLAUNCHER_PYTHON3_11 NAMES python3.11 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  find_program(APPLAUNCHER_PATCHELF NAMES patchelf REQUIRED)
  find_program(APPLAUNCHER_READELF NAMES readelf REQUIRED)
  find_program(APPLAUNCHER_DPKG_QUERY NAMES dpkg-query REQUIRED)

  set(stage "${ARG_STAGE}")
  set(home_rel ${ARG_PREFIX}/lib/python)
  set(home "${stage}/python")
  set(info "${stage}/python-info.cmake")
  set(checked "${stage}/python-checked")
  set(script "${_APPLAUNCHER_BUNDLE_DIR}/applauncher-bundle-python.py")
  set(arguments bundle --home "${home}" --installed-home "/${home_rel}" --info "${info}"
                --image-binary "../../lib/libqel${ARG_RUNTIME}.so=${ARG_RUNTIME_FILE}"
                --image-binary "../../bin/${ARG_LAUNCHER}=${ARG_LAUNCHER_FILE}"
                --image-binary "../libapplauncher.so=${APPLAUNCHER_LIBRARY}")
  foreach(package IN LISTS BUNDLE_PACKAGES)
    list(APPEND arguments --package ${package})
  endforeach()
  set(depends "${script}" "${APPLAUNCHER_PYTHON3_11}" /var/lib/dpkg/status "${ARG_RUNTIME_FILE}"
              "${ARG_LAUNCHER_FILE}" "${APPLAUNCHER_LIBRARY}")
  foreach(dir IN LISTS BUNDLE_MODULE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "applauncher_add_package: BUNDLE_PYTHON: ${dir} is not a directory")
    endif()
    # Every file the bundle copies, all but byte code, has a name the packages can hold.
    _applauncher_tree_files(CALLER "applauncher_add_package: BUNDLE_PYTHON" WHAT MODULE_DIRS
                            DIR "${dir}" SKIP "(^|/)__pycache__(/|$)|\\.pyc$" OUT_FILES files)
    list(APPEND depends ${files})
    list(APPEND arguments --directory "${dir}")
  endforeach()
  foreach(part IN LISTS BUNDLE_KEEP)
    list(APPEND arguments --keep ${part})
  endforeach()
  # One time for every file the bundle makes: the configured one, or SOURCE_DATE_EPOCH.
  string(TIMESTAMP epoch "%s" UTC)
  add_custom_command(OUTPUT "${home}/MANIFEST" "${info}"
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
            "${APPLAUNCHER_PYTHON3_11}" -I "${script}" ${arguments}
    DEPENDS ${depends}
    COMMENT "Bundling Python into ${home}"
    VERBATIM)

  # Every Python launcher starts the carried interpreter, and finds what its modules import.
  set(check_arguments check --home "${home}" --image "${ARG_IMAGE}"
                      --image-manifest "${ARG_IMAGE_MANIFEST}" --stamp "${checked}")
  foreach(config runtime IN ZIP_LISTS ARG_CONFIGS ARG_RUNTIMES)
    if(runtime STREQUAL "python")
      list(APPEND check_arguments --config "${config}")
    endif()
  endforeach()
  add_custom_command(OUTPUT "${checked}"
    COMMAND "${APPLAUNCHER_PYTHON3_11}" -I "${script}" ${check_arguments}
    DEPENDS "${script}" "${home}/MANIFEST" "${ARG_IMAGE_STAMP}" ${ARG_CONFIGS}
    COMMENT "Checking the Python launchers of ${ARG_NAME} against the bundle"
    VERBATIM)
  add_custom_target(applauncher-${ARG_NAME}-python ALL
                    DEPENDS "${home}/MANIFEST" "${info}" "${checked}")

  install(DIRECTORY "${home}/" DESTINATION ${home_rel} USE_SOURCE_PERMISSIONS
          COMPONENT ${ARG_COMPONENT})
  _applauncher_bundle_runpaths(INFO "${info}" HOME ${home_rel} COMPONENT ${ARG_COMPONENT})

  # The copyright file covers the bundle: each package's own file lies in the image.
  set(${ARG_OUT_COPYRIGHT} "
Files: ${home_rel}/*
Copyright: the copyright holders named in the copyright file of each package listed in
 /${home_rel}/MANIFEST
Comment: Debian's Python interpreter, its standard library, the shared libraries it needs
 and the application's Python dependencies, copied from the Debian packages that
 /${home_rel}/MANIFEST names with their versions.
License: Various
 Each package's copyright file, with the licences of its files, is installed as
 /${home_rel}/share/doc/<package>/copyright.
" PARENT_SCOPE)

  # lintian's overrides, each with the comment lines above it; the one for byte code only when
  # the kit's own (which covers every directory) is not there.
  file(STRINGS "${_APPLAUNCHER_BUNDLE_DIR}/lintian-overrides-python" lines)
  set(overrides "")
  set(reason "")
  foreach(line IN LISTS lines)
    string(REPLACE "@NAME@" "${ARG_NAME}" line "${line}")
    string(REPLACE "@HOME@" "${home_rel}" line "${line}")
    if(line MATCHES "^#")
      string(APPEND reason "${line}\n")
      continue()
    endif()
    if(NOT line MATCHES "python-pycache" OR NOT ARG_OWN_MODULES)
      string(APPEND overrides "${reason}${line}\n")
    endif()
    set(reason "")
  endforeach()
  set(${ARG_OUT_LINTIAN} "${overrides}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${_APPLAUNCHER_BUNDLE_DIR}/lintian-overrides-python")

  # The image needs nothing of the system's Python: a dependency on it is a leftover.
  foreach(dependency IN LISTS ARG_DEB_DEPENDS ARG_RPM_REQUIRES)
    if(dependency MATCHES "^(python3|libpython3|/usr/bin/python3)")
      message(WARNING "applauncher_add_package: the image carries its Python interpreter "
                      "(BUNDLE_PYTHON), but the package depends on ${dependency}; remove it from "
                      "DEB_DEPENDS or RPM_REQUIRES, or name the Debian package in BUNDLE_PYTHON "
                      "PACKAGES")
    endif()
  endforeach()
  set(${ARG_OUT_CPACK_SCRIPT} "${_APPLAUNCHER_BUNDLE_DIR}/ApplauncherBundlePythonCPack.cmake"
      PARENT_SCOPE)
  set(${ARG_OUT_CPACK_INFO} "${info}" PARENT_SCOPE)
endfunction()

# The image's own binaries that need a bundled library (the runtime, when it links one) find it
# through a RUNPATH too, set on the installed copy: the APPLAUNCHER_BUNDLE_RUNPATHS of INFO, the
# file the bundle's script writes, for the bundle installed at HOME.
function(_applauncher_bundle_runpaths)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "INFO;HOME;COMPONENT" "")
  install(CODE "include(\"${ARG_INFO}\")
    foreach(entry IN LISTS APPLAUNCHER_BUNDLE_RUNPATHS)
      string(REPLACE \"|\" \";\" entry \"\${entry}\")
      list(GET entry 0 rel)
      list(GET entry 1 runpath)
      execute_process(COMMAND \"${APPLAUNCHER_PATCHELF}\" --set-rpath \"\${runpath}\"
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_HOME}/\${rel}\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"patchelf failed on ${ARG_HOME}/\${rel}\")
      endif()
    endforeach()" COMPONENT ${ARG_COMPONENT})
endfunction()
