# An image that carries its node: applauncher_add_package(... RUNTIME node ... BUNDLE_NODE ...).
#
#   BUNDLE_NODE [LICENSE_FILE <file>]    node's licence (default: /usr/share/doc/nodejs/LICENSE)
#
# The image's lib/node holds the node the kit's runtime was built for (DORX_NODE_INTERPRETER,
# /usr/bin/node), stripped of its debugging information, as bin/node; beside it in lib/ the
# shared libraries it needs except glibc's (libstdc++ and libgcc_s), found by asking the
# dynamic loader and found again through a RUNPATH relative to $ORIGIN (and to the installed home,
# for secure-execution mode), never LD_LIBRARY_PATH; and MANIFEST, the origin of each file. node
# has ICU, OpenSSL and its CA certificates built in. Every Node.js launcher's configuration names
# it, runtime.home = "$APPDIR/lib/node", and the build stops when one does not.
#
# The packages then depend on glibc alone, computed as for BUNDLE_PYTHON
# (ApplauncherBundlePython.cmake, whose CPack step they share). The bundle is made at build time,
# again whenever node or dpkg's database changes; SOURCE_DATE_EPOCH, when set, makes it
# reproducible.

# Called by applauncher_add_package for BUNDLE_NODE, with _applauncher_bundle_python's keywords
# (OWN_MODULES is taken and ignored).
function(_applauncher_bundle_node)
  set(one NAME COMPONENT STAGE PREFIX LAUNCHER RUNTIME LAUNCHER_FILE RUNTIME_FILE IMAGE
          IMAGE_STAMP IMAGE_MANIFEST OWN_MODULES OUT_COPYRIGHT OUT_LINTIAN OUT_CPACK_SCRIPT
          OUT_CPACK_INFO)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "${one}"
                        "CONFIGS;RUNTIMES;DEB_DEPENDS;RPM_REQUIRES;BUNDLE")
  cmake_parse_arguments(BUNDLE "" "LICENSE_FILE" "" ${ARG_BUNDLE})
  if(BUNDLE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "applauncher_add_package: BUNDLE_NODE: unknown arguments: "
                        "${BUNDLE_UNPARSED_ARGUMENTS} (LICENSE_FILE)")
  endif()
  if(NOT ARG_RUNTIME STREQUAL "node")
    message(FATAL_ERROR "applauncher_add_package: BUNDLE_NODE needs the node runtime")
  endif()
  if(NOT BUNDLE_LICENSE_FILE)
    set(BUNDLE_LICENSE_FILE /usr/share/doc/nodejs/LICENSE)
  endif()
  get_filename_component(license "${BUNDLE_LICENSE_FILE}" ABSOLUTE BASE_DIR
                         "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${license}")
    message(FATAL_ERROR "applauncher_add_package: BUNDLE_NODE: node's licence ${license} is "
                        "missing; name it with LICENSE_FILE")
  endif()
  find_program(APPLAUNCHER_PYTHON3_11 NAMES python3.11 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  find_program(APPLAUNCHER_PATCHELF NAMES patchelf REQUIRED)
  find_program(APPLAUNCHER_READELF NAMES readelf REQUIRED)
  find_program(APPLAUNCHER_DPKG_QUERY NAMES dpkg-query REQUIRED)
  find_program(APPLAUNCHER_STRIP NAMES strip REQUIRED)
  # The node the runtime execs by default, whichever node is first on PATH.
  find_program(APPLAUNCHER_NODE NAMES node PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

  set(home_rel ${ARG_PREFIX}/lib/node)
  set(home "${ARG_STAGE}/node")
  set(info "${ARG_STAGE}/node-info.cmake")
  set(checked "${ARG_STAGE}/node-checked")
  set(script "${_APPLAUNCHER_BUNDLE_DIR}/applauncher-bundle-node.py")
  string(TIMESTAMP epoch "%s" UTC)
  add_custom_command(OUTPUT "${home}/MANIFEST" "${info}"
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
            "${APPLAUNCHER_PYTHON3_11}" -I "${script}" bundle --home "${home}"
            --installed-home "/${home_rel}" --info "${info}" --node "${APPLAUNCHER_NODE}"
            --license "${license}"
            --image-binary "../../lib/libqel${ARG_RUNTIME}.so=${ARG_RUNTIME_FILE}"
            --image-binary "../../bin/${ARG_LAUNCHER}=${ARG_LAUNCHER_FILE}"
            --image-binary "../libapplauncher.so=${APPLAUNCHER_LIBRARY}"
    DEPENDS "${script}" "${_APPLAUNCHER_BUNDLE_DIR}/applauncher-bundle-python.py"
            "${APPLAUNCHER_NODE}" "${license}" /var/lib/dpkg/status "${ARG_RUNTIME_FILE}"
            "${ARG_LAUNCHER_FILE}" "${APPLAUNCHER_LIBRARY}"
    COMMENT "Bundling node into ${home}"
    VERBATIM)

  set(configs "")
  foreach(config runtime IN ZIP_LISTS ARG_CONFIGS ARG_RUNTIMES)
    if(runtime STREQUAL "node")
      list(APPEND configs --config "${config}")
    endif()
  endforeach()
  add_custom_command(OUTPUT "${checked}"
    COMMAND "${APPLAUNCHER_PYTHON3_11}" -I "${script}" check ${configs} --stamp "${checked}"
    DEPENDS "${script}" ${ARG_CONFIGS}
    COMMENT "Checking the Node.js launchers of ${ARG_NAME} against the bundle"
    VERBATIM)
  add_custom_target(applauncher-${ARG_NAME}-node ALL
                    DEPENDS "${home}/MANIFEST" "${info}" "${checked}")

  install(DIRECTORY "${home}/" DESTINATION ${home_rel} USE_SOURCE_PERMISSIONS
          COMPONENT ${ARG_COMPONENT})
  _applauncher_bundle_runpaths(INFO "${info}" HOME ${home_rel} COMPONENT ${ARG_COMPONENT})

  set(${ARG_OUT_COPYRIGHT} "
Files: ${home_rel}/*
Copyright: the copyright holders named in /${home_rel}/LICENSE and in the
 copyright file of each package listed in /${home_rel}/MANIFEST
Comment: node, the JavaScript runtime of the build machine (its path, sha256 and version in
 /${home_rel}/MANIFEST), and the shared libraries it needs, copied from the Debian packages
 that /${home_rel}/MANIFEST names with their versions.
License: Various
 node's licence, with those of the libraries built into it, is installed as
 /${home_rel}/LICENSE; each package's copyright file as
 /${home_rel}/share/doc/<package>/copyright.
" PARENT_SCOPE)

  file(READ "${_APPLAUNCHER_BUNDLE_DIR}/lintian-overrides-node" overrides)
  string(REPLACE "@NAME@" "${ARG_NAME}" overrides "${overrides}")
  string(REPLACE "@HOME@" "${home_rel}" overrides "${overrides}")
  set(${ARG_OUT_LINTIAN} "${overrides}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${_APPLAUNCHER_BUNDLE_DIR}/lintian-overrides-node")

  foreach(dependency IN LISTS ARG_DEB_DEPENDS ARG_RPM_REQUIRES)
    if(dependency MATCHES "^(nodejs|/usr/bin/node)")
      message(WARNING "applauncher_add_package: the image carries its node (BUNDLE_NODE), but "
                      "the package depends on ${dependency}; remove it from DEB_DEPENDS or "
                      "RPM_REQUIRES")
    endif()
  endforeach()
  set(${ARG_OUT_CPACK_SCRIPT} "${_APPLAUNCHER_BUNDLE_DIR}/ApplauncherBundlePythonCPack.cmake"
      PARENT_SCOPE)
  set(${ARG_OUT_CPACK_INFO} "${info}" PARENT_SCOPE)
endfunction()
