# applauncher_add_package: one application image, its install rules and its .deb and .rpm.
#
#   applauncher_add_package(
#     NAME <package>               package name, also the image's directory: /opt/<package>
#     VERSION <version>            the application's version
#     [RELEASE <n>]                the packaging revision (default 1): <version>-<n>
#     SUMMARY <one line>           at most 79 characters, no full stop at the end
#     DESCRIPTION <text>           the long description; a blank line starts a new paragraph
#     MAINTAINER "<name> <email>"
#     LICENSE <SPDX expression>    the application's licence (the .rpm's License)
#     COPYRIGHT <file>             the application's copyright file, in Debian's machine-readable
#                                  format; the kit appends the stanza for its own files
#     CONFIG <file.toml>           the launcher's configuration
#     [HOMEPAGE <url>]
#     [LAUNCHER <name>]            the launcher's file name in bin/ (default: NAME); its
#                                  configuration becomes lib/app/<name>.toml
#     [RUNTIME <runtime>]          the runtime launch library lib/libqel<runtime>.so (default python)
#     [FILES <file>...] [DIRECTORIES <dir>...]   the application's files, in lib/app/<launcher>/
#     [DEB_DEPENDS <dependency>...]   the application's own .deb dependencies ("yamllint (>= 1.26)");
#                                     the binaries' libraries are added by dpkg-shlibdeps
#     [RPM_REQUIRES <dependency>...]  the same for the .rpm; rpmbuild adds the libraries
#     [COMMAND <name>]             /usr/bin/<name>, a symlink to the launcher
#     [MANPAGE <file.N>]           the command's manual page, installed compressed
#     [DESKTOP_ENTRY <file.desktop>]  installed in /usr/share/applications
#     [ICON <file.svg|file.png>] [ICON_SIZE <WxH>]   in the hicolor theme; a PNG needs its size
#     [PREFIX <absolute directory>]   where the image lies (default /opt/<NAME>)
#     [OWNER_QUERY ON|OFF]         OFF: the launcher skips the rpm and dpkg queries and takes the
#                                  launcher library from the image (default: the cache variable
#                                  APPLAUNCHER_OWNER_QUERY, ON)
#     [CHANGES <line>...]          this version's changelog entry
#     [SECTION <Debian section>]   default misc
#     [GROUP <rpm group>]          default Applications/System
#     [BUNDLE_PYTHON [PACKAGES <deb>...] [MODULE_DIRS <dir>...] [KEEP <part>...]])
#                                  the image carries its interpreter (ApplauncherBundlePython.cmake)
#
# Install components: <NAME> is what the packages hold, <NAME>-debug the binaries' debug
# information (/usr/lib/debug/<prefix>/..., found by the debuggers through each binary's
# debug link). Every path is relative to the install prefix, which is the root of the tree:
#
#   cmake --install <build> --component <NAME> --prefix /tmp/root   # /tmp/root/opt/<NAME>/...
#   cpack --config <build>/CPackConfig.cmake                       # .deb and .rpm
#
# One package per project: CPack takes its settings from the project.

set(_APPLAUNCHER_KIT_DIR "${CMAKE_CURRENT_LIST_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherBundlePython.cmake")

# `text` as lines of at most `width` characters, paragraphs separated by an empty line.
function(_applauncher_wrap out text width)
  string(ASCII 31 separator)
  string(REPLACE ";" "${separator}" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" ";" paragraphs "${text}")
  set(result "")
  foreach(paragraph IN LISTS paragraphs)
    string(REGEX REPLACE "[ \t\n]+" " " paragraph "${paragraph}")
    string(STRIP "${paragraph}" paragraph)
    if(paragraph STREQUAL "")
      continue()
    endif()
    string(REPLACE " " ";" words "${paragraph}")
    set(line "")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" length)
      if(line STREQUAL "")
        set(line "${word}")
      elseif(length GREATER width)
        string(APPEND result "${line}\n")
        set(line "${word}")
      else()
        string(APPEND line " ${word}")
      endif()
    endforeach()
    string(APPEND result "${line}\n\n")
  endforeach()
  string(STRIP "${result}" result)
  string(REPLACE "${separator}" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Strips `source` into `image` and keeps its debug information in `debug`, which `image` links
# to by name.
function(_applauncher_strip source image debug kind)
  if(kind STREQUAL "executable")
    set(strip --strip-all)
  else()
    set(strip --strip-unneeded)
  endif()
  get_filename_component(image_dir "${image}" DIRECTORY)
  get_filename_component(debug_dir "${debug}" DIRECTORY)
  add_custom_command(OUTPUT "${image}" "${debug}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${image_dir}" "${debug_dir}"
    COMMAND "${APPLAUNCHER_OBJCOPY}" --only-keep-debug --compress-debug-sections "${source}" "${debug}"
    COMMAND "${APPLAUNCHER_OBJCOPY}" ${strip} --remove-section=.comment --remove-section=.note
            "--add-gnu-debuglink=${debug}" "${source}" "${image}"
    DEPENDS "${source}"
    COMMENT "Stripping ${image}"
    VERBATIM)
endfunction()

# `source` compressed as Debian wants documentation compressed: gzip -9, no name or time stamp.
function(_applauncher_gzip source output)
  get_filename_component(plain "${output}" NAME_WLE)
  get_filename_component(dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${dir}/${plain}"
    COMMAND "${APPLAUNCHER_GZIP}" -9nf "${dir}/${plain}"
    DEPENDS "${source}"
    VERBATIM)
endfunction()

# The default of OWNER_QUERY, so that one project can be built for package managers and, with
# -DAPPLAUNCHER_OWNER_QUERY=OFF, for images that none installs.
option(APPLAUNCHER_OWNER_QUERY "Launchers query rpm and dpkg for their owning package" ON)

function(applauncher_add_package)
  get_property(previous GLOBAL PROPERTY _APPLAUNCHER_PACKAGE)
  if(previous)
    message(FATAL_ERROR "applauncher_add_package: this project already makes the package ${previous}; "
                        "CPack makes one package per project")
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 PKG ""
    "NAME;VERSION;RELEASE;SUMMARY;DESCRIPTION;MAINTAINER;LICENSE;COPYRIGHT;CONFIG;HOMEPAGE;LAUNCHER;RUNTIME;COMMAND;MANPAGE;DESKTOP_ENTRY;ICON;ICON_SIZE;PREFIX;OWNER_QUERY;SECTION;GROUP"
    "FILES;DIRECTORIES;DEB_DEPENDS;RPM_REQUIRES;CHANGES;BUNDLE_PYTHON")
  if(PKG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "applauncher_add_package: unknown arguments: ${PKG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required NAME VERSION SUMMARY DESCRIPTION MAINTAINER LICENSE COPYRIGHT CONFIG)
    if(NOT DEFINED PKG_${required} OR PKG_${required} STREQUAL "")
      message(FATAL_ERROR "applauncher_add_package: ${required} is required")
    endif()
  endforeach()
  if(NOT PKG_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
    message(FATAL_ERROR "applauncher_add_package: NAME ${PKG_NAME}: a package name is lower case "
                        "letters, digits, '+', '-' and '.'")
  endif()
  if(NOT PKG_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "applauncher_add_package: MAINTAINER must read \"Name <address>\"")
  endif()
  string(LENGTH "${PKG_SUMMARY}" summary_length)
  if(summary_length GREATER 79 OR PKG_SUMMARY MATCHES "\n|\\.$")
    message(FATAL_ERROR "applauncher_add_package: SUMMARY is one line of at most 79 characters "
                        "without a full stop")
  endif()
  set(default_RELEASE 1)
  set(default_LAUNCHER ${PKG_NAME})
  set(default_RUNTIME python)
  set(default_PREFIX /opt/${PKG_NAME})
  set(default_OWNER_QUERY ${APPLAUNCHER_OWNER_QUERY})
  set(default_SECTION misc)
  set(default_GROUP Applications/System)
  foreach(option RELEASE LAUNCHER RUNTIME PREFIX OWNER_QUERY SECTION GROUP)
    if(NOT DEFINED PKG_${option})
      set(PKG_${option} ${default_${option}})
    endif()
  endforeach()
  if(NOT PKG_CHANGES)
    set(PKG_CHANGES "Packaged with the applauncher kit.")
  endif()
  if(NOT PKG_PREFIX MATCHES "^/[^/]" OR PKG_PREFIX MATCHES "(^|/)\\.\\.?(/|$)")
    message(FATAL_ERROR "applauncher_add_package: PREFIX ${PKG_PREFIX} is not an absolute directory")
  endif()
  string(REGEX REPLACE "/+$" "" PKG_PREFIX "${PKG_PREFIX}")
  string(REGEX REPLACE "^/+" "" prefix_rel "${PKG_PREFIX}")
  if(PKG_ICON MATCHES "\\.png$" AND NOT PKG_ICON_SIZE)
    message(FATAL_ERROR "applauncher_add_package: a PNG ICON needs ICON_SIZE (such as 48x48)")
  endif()
  foreach(file CONFIG COPYRIGHT MANPAGE DESKTOP_ENTRY ICON)
    if(PKG_${file})
      get_filename_component(PKG_${file} "${PKG_${file}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()

  set(runtime "${APPLAUNCHER_RUNTIME_DIR}/libqel${PKG_RUNTIME}.so")
  if(NOT EXISTS "${runtime}")
    message(FATAL_ERROR "applauncher_add_package: the kit has no runtime ${PKG_RUNTIME} (${runtime})")
  endif()
  if(PKG_OWNER_QUERY)
    set(launcher "${APPLAUNCHER_LAUNCHER}")
  else()
    set(launcher "${APPLAUNCHER_LAUNCHER_NO_OWNER_QUERY}")
  endif()
  find_program(APPLAUNCHER_OBJCOPY NAMES objcopy REQUIRED)
  find_program(APPLAUNCHER_GZIP NAMES gzip REQUIRED)

  set(component ${PKG_NAME})
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/applauncher-${PKG_NAME}")
  set(debug_rel usr/lib/debug/${prefix_rel})
  set(doc_rel usr/share/doc/${PKG_NAME})
  set(built "")

  # The kit's binaries, stripped, under the names the image gives them.
  foreach(binary IN ITEMS "${launcher}|bin/${PKG_LAUNCHER}|executable"
                          "${APPLAUNCHER_LIBRARY}|lib/libapplauncher.so|library"
                          "${runtime}|lib/libqel${PKG_RUNTIME}.so|library")
    string(REPLACE "|" ";" binary "${binary}")
    list(GET binary 0 source)
    list(GET binary 1 rel)
    list(GET binary 2 kind)
    _applauncher_strip("${source}" "${stage}/image/${rel}" "${stage}/debug/${rel}.debug" ${kind})
    list(APPEND built "${stage}/image/${rel}" "${stage}/debug/${rel}.debug")
    get_filename_component(rel_dir "${rel}" DIRECTORY)
    # Shared libraries too are executable, as rpm-based systems want them.
    install(PROGRAMS "${stage}/image/${rel}" DESTINATION ${prefix_rel}/${rel_dir}
            COMPONENT ${component})
    install(FILES "${stage}/debug/${rel}.debug" DESTINATION ${debug_rel}/${rel_dir}
            COMPONENT ${component}-debug)
  endforeach()

  install(FILES "${PKG_CONFIG}" DESTINATION ${prefix_rel}/lib/app RENAME ${PKG_LAUNCHER}.toml
          COMPONENT ${component})
  if(PKG_FILES)
    install(FILES ${PKG_FILES} DESTINATION ${prefix_rel}/lib/app/${PKG_LAUNCHER}
            COMPONENT ${component})
  endif()
  if(PKG_DIRECTORIES)
    install(DIRECTORY ${PKG_DIRECTORIES} DESTINATION ${prefix_rel}/lib/app/${PKG_LAUNCHER}
            COMPONENT ${component})
  endif()

  # The copyright file: the application's, then the kit's stanza for the files it contributes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PKG_COPYRIGHT}" "${_APPLAUNCHER_KIT_DIR}/kit-copyright"
               "${_APPLAUNCHER_KIT_DIR}/lintian-overrides")
  file(READ "${PKG_COPYRIGHT}" copyright)
  string(STRIP "${copyright}" copyright)
  string(APPEND copyright "\n\n")
  set(APPLAUNCHER_FILES "${prefix_rel}/bin/${PKG_LAUNCHER}\n ${prefix_rel}/lib/libapplauncher.so\n ${prefix_rel}/lib/libqel${PKG_RUNTIME}.so")
  file(READ "${_APPLAUNCHER_KIT_DIR}/kit-copyright" kit_copyright)
  string(CONFIGURE "${kit_copyright}" kit_copyright @ONLY)
  file(WRITE "${stage}/doc/copyright" "${copyright}${kit_copyright}")
  install(FILES "${stage}/doc/copyright" DESTINATION ${doc_rel} COMPONENT ${component})

  # One changelog entry, in Debian's format for the .deb and rpm's for the .rpm.
  set(full_version "${PKG_VERSION}-${PKG_RELEASE}")
  string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP rpm_date "%a %b %d %Y" UTC)
  set(deb_changes "")
  set(rpm_changes "")
  foreach(change IN LISTS PKG_CHANGES)
    string(APPEND deb_changes "  * ${change}\n")
    string(APPEND rpm_changes "- ${change}\n")
  endforeach()
  file(WRITE "${stage}/doc/changelog.Debian"
       "${PKG_NAME} (${full_version}) unstable; urgency=medium\n\n${deb_changes}\n"
       " -- ${PKG_MAINTAINER}  ${deb_date}\n")
  file(WRITE "${stage}/rpm-changelog" "* ${rpm_date} ${PKG_MAINTAINER} - ${full_version}\n${rpm_changes}")
  _applauncher_gzip("${stage}/doc/changelog.Debian" "${stage}/doc/gz/changelog.Debian.gz")
  list(APPEND built "${stage}/doc/gz/changelog.Debian.gz")
  install(FILES "${stage}/doc/gz/changelog.Debian.gz" DESTINATION ${doc_rel} COMPONENT ${component})

  # lintian's overrides, each with its reason; the one for /opt only when the image lies there.
  # An override goes with the comment lines above it.
  file(STRINGS "${_APPLAUNCHER_KIT_DIR}/lintian-overrides" override_lines)
  set(overrides "")
  set(reason "")
  foreach(line IN LISTS override_lines)
    string(REPLACE "@NAME@" "${PKG_NAME}" line "${line}")
    if(line MATCHES "^#")
      string(APPEND reason "${line}\n")
      continue()
    endif()
    if(NOT line MATCHES "dir-or-file-in-opt" OR PKG_PREFIX MATCHES "^/opt/")
      string(APPEND overrides "${reason}${line}\n")
    endif()
    set(reason "")
  endforeach()
  file(WRITE "${stage}/lintian/${PKG_NAME}" "${overrides}")
  install(FILES "${stage}/lintian/${PKG_NAME}" DESTINATION usr/share/lintian/overrides
          COMPONENT ${component})

  set(rpm_dirs /opt)
  if(PKG_COMMAND)
    # Relative, as rpm-based distributions want it and so that the link holds wherever the
    # tree is installed; the .deb makes it absolute (ApplauncherPreBuild.cmake).
    file(MAKE_DIRECTORY "${stage}/bin")
    file(CREATE_LINK "../../${prefix_rel}/bin/${PKG_LAUNCHER}" "${stage}/bin/${PKG_COMMAND}" SYMBOLIC)
    install(FILES "${stage}/bin/${PKG_COMMAND}" DESTINATION usr/bin COMPONENT ${component})
    set(CPACK_APPLAUNCHER_LINKS "usr/bin/${PKG_COMMAND}|${prefix_rel}/bin/${PKG_LAUNCHER}")
  endif()
  if(PKG_MANPAGE)
    get_filename_component(man_name "${PKG_MANPAGE}" NAME)
    if(NOT man_name MATCHES "\\.([1-9])[a-z]*$")
      message(FATAL_ERROR "applauncher_add_package: MANPAGE ${man_name} has no section suffix such as .1")
    endif()
    set(man_section ${CMAKE_MATCH_1})
    _applauncher_gzip("${PKG_MANPAGE}" "${stage}/man/${man_name}.gz")
    list(APPEND built "${stage}/man/${man_name}.gz")
    install(FILES "${stage}/man/${man_name}.gz" DESTINATION usr/share/man/man${man_section}
            COMPONENT ${component})
    list(APPEND rpm_dirs /usr/share/man /usr/share/man/man${man_section})
  endif()
  if(PKG_DESKTOP_ENTRY)
    install(FILES "${PKG_DESKTOP_ENTRY}" DESTINATION usr/share/applications COMPONENT ${component})
    list(APPEND rpm_dirs /usr/share/applications)
  endif()
  if(PKG_ICON)
    if(PKG_ICON MATCHES "\\.svg$")
      set(PKG_ICON_SIZE scalable)
    endif()
    install(FILES "${PKG_ICON}" DESTINATION usr/share/icons/hicolor/${PKG_ICON_SIZE}/apps
            COMPONENT ${component})
    list(APPEND rpm_dirs /usr/share/icons /usr/share/icons/hicolor
                         /usr/share/icons/hicolor/${PKG_ICON_SIZE}
                         /usr/share/icons/hicolor/${PKG_ICON_SIZE}/apps)
  endif()

  add_custom_target(applauncher-${PKG_NAME} ALL DEPENDS ${built})
  _applauncher_check_image(COMPONENT ${component} IMAGE ${prefix_rel} LAUNCHERS ${PKG_LAUNCHER}
    CONFIGS "${PKG_CONFIG}" RUNTIMES ${PKG_RUNTIME} FILES ${PKG_FILES} DIRECTORIES ${PKG_DIRECTORIES})
  set_property(GLOBAL PROPERTY _APPLAUNCHER_PACKAGE ${PKG_NAME})

  # CPack: the one component, installed from the root of the file system.
  _applauncher_wrap(description "${PKG_DESCRIPTION}" 79)
  set(CPACK_PACKAGE_NAME ${PKG_NAME})
  set(CPACK_PACKAGE_VERSION ${PKG_VERSION})
  set(CPACK_PACKAGE_CONTACT "${PKG_MAINTAINER}")
  set(CPACK_PACKAGE_VENDOR "${PKG_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PKG_SUMMARY}")
  set(CPACK_PACKAGE_DESCRIPTION "${description}")
  set(CPACK_GENERATOR "DEB;RPM")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${component};/")
  set(CPACK_STRIP_FILES OFF)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${PKG_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PKG_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
  set(CPACK_DEBIAN_PACKAGE_SECTION ${PKG_SECTION})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # dpkg-shlibdeps adds the libraries the binaries link (libc6, libpython3.11, ...). The Python
  # runtime also names its installation's interpreter as sys.executable, which child interpreters
  # (subprocess, multiprocessing) run: that file needs its own package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(PKG_RUNTIME STREQUAL "python")
    list(PREPEND PKG_DEB_DEPENDS python3.11)
    list(PREPEND PKG_RPM_REQUIRES /usr/bin/python3.11)
  endif()
  _applauncher_runtime_perl("${PKG_RUNTIME}" PKG_DEB_DEPENDS PKG_RPM_REQUIRES)
  list(JOIN PKG_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  if(PKG_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PKG_HOMEPAGE}")
    set(CPACK_RPM_PACKAGE_URL "${PKG_HOMEPAGE}")
  endif()

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE ${PKG_RELEASE})
  set(CPACK_RPM_PACKAGE_SUMMARY "${PKG_SUMMARY}")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${description}")
  set(CPACK_RPM_PACKAGE_LICENSE "${PKG_LICENSE}")
  set(CPACK_RPM_PACKAGE_GROUP "${PKG_GROUP}")
  list(JOIN PKG_RPM_REQUIRES ", " CPACK_RPM_PACKAGE_REQUIRES)
  set(CPACK_RPM_CHANGELOG_FILE "${stage}/rpm-changelog")
  # The image's libraries are loaded by path and provide nothing to the rest of the system.
  set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
  # Installed where it was built for: the relative link into the image stays as it is.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
  # No /usr/lib/.build-id links: the package owns its image and its few files elsewhere.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\n%define packager ${PKG_MAINTAINER}")
  # Directories that belong to the system, not to this package.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${rpm_dirs})

  # Debian's changelog and lintian's overrides mean nothing to rpm: the .rpm has its own
  # %changelog.
  set(CPACK_APPLAUNCHER_DEB_ONLY ${doc_rel}/changelog.Debian.gz usr/share/lintian)
  set(CPACK_PRE_BUILD_SCRIPTS "${_APPLAUNCHER_KIT_DIR}/ApplauncherPreBuild.cmake")
  set(CPACK_PROJECT_CONFIG_FILE "${_APPLAUNCHER_KIT_DIR}/ApplauncherCPackProject.cmake")

  if(PKG_BUNDLE_PYTHON OR "BUNDLE_PYTHON" IN_LIST PKG_KEYWORDS_MISSING_VALUES)
    _applauncher_bundle_python("${PKG_BUNDLE_PYTHON}")
  endif()

  include(CPack)
endfunction()
