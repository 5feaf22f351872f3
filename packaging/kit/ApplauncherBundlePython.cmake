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
# (found through RUNPATHs relative to $ORIGIN), all byte-compiled, and MANIFEST, the origin of
# each file. The configuration names it: runtime.home = "$APPDIR/lib/python".
#
# The packages then depend on glibc alone: the .deb on libc6 (>= the version the files' symbols
# need, read from libc6's symbols file as dpkg-shlibdeps reads it), the .rpm on the glibc
# symbol versions they use. The bundle is made at build time, again whenever dpkg's database
# changes (a security update of a bundled package, say); SOURCE_DATE_EPOCH, when set, makes it
# reproducible.

set(_APPLAUNCHER_BUNDLE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Called by applauncher_add_package for the package NAME, whose image lies at IMAGE (relative
# to the root) and whose files are in COMPONENT, with STAGE its directory in the build tree;
# RUNTIME and RUNTIME_FILE are the first launcher's runtime and its library, LAUNCHER and
# LAUNCHER_FILE that launcher and its binary; DEB_DEPENDS and RPM_REQUIRES the package's
# dependencies so far; ARGUMENTS (last) BUNDLE_PYTHON's values. Gives
#
#   OUT_DEB_DEPENDS, OUT_RPM_REQUIRES   the dependencies in their place
#   OUT_COPYRIGHT                       the copyright stanza of the bundle
#   OUT_LINTIAN_OVERRIDES               its lintian overrides
#   OUT_CPACK_SETTINGS                  "CPACK_<name>=<value>" items
#   OUT_PRE_BUILD_SCRIPTS               its scripts cpack runs between staging and packing
function(_applauncher_bundle_python)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "NAME;COMPONENT;STAGE;IMAGE;RUNTIME;RUNTIME_FILE;LAUNCHER;LAUNCHER_FILE;OUT_DEB_DEPENDS;OUT_RPM_REQUIRES;OUT_COPYRIGHT;OUT_LINTIAN_OVERRIDES;OUT_CPACK_SETTINGS;OUT_PRE_BUILD_SCRIPTS"
    "DEB_DEPENDS;RPM_REQUIRES;ARGUMENTS")
  cmake_parse_arguments(BUNDLE "" "" "PACKAGES;MODULE_DIRS;KEEP" ${ARG_ARGUMENTS})
  set(stage "${ARG_STAGE}")
  set(prefix_rel "${ARG_IMAGE}")
  set(component "${ARG_COMPONENT}")
  set(runtime "${ARG_RUNTIME_FILE}")
  set(launcher "${ARG_LAUNCHER_FILE}")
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

  set(home_rel ${prefix_rel}/lib/python)
  set(home "${stage}/python")
  set(info "${stage}/python-info.cmake")
  set(script "${_APPLAUNCHER_BUNDLE_DIR}/applauncher-bundle-python.py")
  set(runtime_rel lib/libqel${ARG_RUNTIME}.so)
  set(arguments --home "${home}" --installed-home "/${home_rel}" --info "${info}"
                --image-binary "../../${runtime_rel}=${runtime}"
                --image-binary "../../bin/${ARG_LAUNCHER}=${launcher}"
                --image-binary "../libapplauncher.so=${APPLAUNCHER_LIBRARY}")
  foreach(package IN LISTS BUNDLE_PACKAGES)
    list(APPEND arguments --package ${package})
  endforeach()
  set(depends "${script}" "${APPLAUNCHER_PYTHON3_11}" /var/lib/dpkg/status "${runtime}"
              "${launcher}" "${APPLAUNCHER_LIBRARY}")
  foreach(dir IN LISTS BUNDLE_MODULE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "applauncher_add_package: BUNDLE_PYTHON: ${dir} is not a directory")
    endif()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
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
  add_custom_target(applauncher-${ARG_NAME}-python ALL DEPENDS "${home}/MANIFEST" "${info}")

  install(DIRECTORY "${home}/" DESTINATION ${home_rel} USE_SOURCE_PERMISSIONS
          COMPONENT ${component})
  # The image's own binaries that need a bundled library (the runtime, when it links
  # libpython) find it through a RUNPATH too, set on the installed copy.
  install(CODE "include(\"${info}\")
    foreach(entry IN LISTS APPLAUNCHER_BUNDLE_RUNPATHS)
      string(REPLACE \"|\" \";\" entry \"\${entry}\")
      list(GET entry 0 rel)
      list(GET entry 1 runpath)
      execute_process(COMMAND \"${APPLAUNCHER_PATCHELF}\" --set-rpath \"\${runpath}\"
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${home_rel}/\${rel}\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"patchelf failed on ${home_rel}/\${rel}\")
      endif()
    endforeach()" COMPONENT ${component})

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
  file(READ "${_APPLAUNCHER_BUNDLE_DIR}/lintian-overrides-python" overrides)
  string(REPLACE "@NAME@" "${ARG_NAME}" overrides "${overrides}")
  string(REPLACE "@HOME@" "${home_rel}" overrides "${overrides}")
  set(${ARG_OUT_LINTIAN_OVERRIDES} "${overrides}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${_APPLAUNCHER_BUNDLE_DIR}/lintian-overrides-python")

  # Dependencies: glibc's, added when the packages are made (ApplauncherBundlePythonCPack.cmake
  # reads them from the bundle), and the application's own; not the system's Python.
  set(deb_depends ${ARG_DEB_DEPENDS})
  list(REMOVE_ITEM deb_depends python3.11)
  set(rpm_requires ${ARG_RPM_REQUIRES})
  list(REMOVE_ITEM rpm_requires /usr/bin/python3.11)
  set(${ARG_OUT_DEB_DEPENDS} ${deb_depends} PARENT_SCOPE)
  set(${ARG_OUT_RPM_REQUIRES} ${rpm_requires} PARENT_SCOPE)
  set(${ARG_OUT_CPACK_SETTINGS}
      # dpkg-shlibdeps would ask for the packages of the bundled libraries, and rpmbuild would
      # require them and the interpreter named by the standard library's #! lines.
      CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF
      CPACK_RPM_PACKAGE_AUTOREQ=OFF
      # The bundled files stay as Debian built them: rpmbuild's strip steps would rewrite the
      # patched binaries, and the kit has stripped its own.
      CPACK_RPM_SPEC_INSTALL_POST=/bin/true
      # The bundle is mostly text and byte code: xz packs it to about two thirds of gzip's size.
      CPACK_DEBIAN_COMPRESSION_TYPE=xz
      CPACK_RPM_COMPRESSION_TYPE=xz
      "CPACK_APPLAUNCHER_BUNDLE_INFO=${info}"
      "CPACK_APPLAUNCHER_BUNDLE_HOME=${home_rel}"
      PARENT_SCOPE)
  set(${ARG_OUT_PRE_BUILD_SCRIPTS} "${_APPLAUNCHER_BUNDLE_DIR}/ApplauncherBundlePythonCPack.cmake"
      PARENT_SCOPE)
endfunction()
