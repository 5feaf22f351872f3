# applauncher_add_launcher and applauncher_add_package: an application image of one or more
# launchers, its install rules and its .deb and .rpm. docs/packaging.md describes every argument
# and the image's layout; in short:
#
#   applauncher_add_launcher(
#     NAME <launcher>              the launcher's file name in bin/; configuration lib/app/<name>.toml
#     CONFIG <file.toml>           its configuration
#     [RUNTIME <runtime>]          the runtime launch library lib/libqel<runtime>.so (default python)
#     [FILES <file>...]            installed in lib/app/
#     [DIRECTORIES <dir>...]       each installed whole as lib/app/<its name>/
#     [COMMAND <name>]             /usr/bin/<name>, a symlink to the launcher
#     [MANPAGE <file.N>]           the command's manual page, installed compressed
#     [DESKTOP_ENTRY <file.desktop>]   in /usr/share/applications, checked by desktop-file-validate
#     [ICON <file.svg|file.png>] [ICON_SIZE <WxH>]   in the hicolor theme; a PNG needs its size
#     [OWNER_QUERY ON|OFF])        OFF: the launcher skips the rpm and dpkg queries (default: the
#                                  cache variable APPLAUNCHER_OWNER_QUERY, ON)
#
#   applauncher_add_package(
#     NAME <package> VERSION <version> [RELEASE <n>]
#     SUMMARY <one line> DESCRIPTION <text> MAINTAINER "<name> <address>"
#     LICENSE <SPDX expression> COPYRIGHT <file> CHANGELOG <file>
#     [HOMEPAGE <url>] [PREFIX <absolute directory>] [SECTION <section>] [GROUP <rpm group>]
#     [DEB_DEPENDS <dependency>...] [RPM_REQUIRES <dependency>...]
#     [BUNDLE_PYTHON [PACKAGES <deb>...] [MODULE_DIRS <dir>...] [KEEP <part>...]]
#                                  the image carries its interpreter (ApplauncherBundlePython.cmake)
#     [BUNDLE_NODE [LICENSE_FILE <file>]]  the image carries its node (ApplauncherBundleNode.cmake)
#     [LAUNCHER <name>] [CONFIG <file.toml>] [<any applauncher_add_launcher argument but NAME>])
#
# applauncher_add_package takes every launcher added before it; with CONFIG it adds one more,
# named LAUNCHER (default: the package's NAME). Every argument is data: the packages get each
# value as it was given, or the call stops with a message naming the argument. A keyword given
# "" stands for its default.
#
# Install components: <NAME> is what the .deb and .rpm hold, <NAME>-debug the binaries' debug
# information (/usr/lib/debug/.build-id/...), which the debug packages <NAME>-dbgsym (.deb) and
# <NAME>-debuginfo (.rpm) hold. Every path is relative to the install prefix, which stands for
# the root of the file system:
#
#   cmake --install <build> --component <NAME> --prefix /tmp/root   # /tmp/root/opt/<NAME>/...
#   cpack --config <build>/CPackConfig.cmake         # the .deb and .rpm and their debug packages
#
# One package per project: CPack takes its settings from the project.
#
# Inside, applauncher_add_package is a sequence of steps, each a function that takes keywords
# and gives its results in the variables named by its OUT_* keywords; no step reads or sets a
# variable of its caller otherwise. A feature of the kit joins at one of these points:
#
#   a runtime      ApplauncherRuntime<Name>.cmake (included by this file) defines
#                  _applauncher_runtime_<runtime>(OUT_DEB_DEPENDS <var> OUT_RPM_REQUIRES <var>),
#                  what every package with a launcher of that runtime depends on
#                  and, optionally, _applauncher_runtime_<runtime>_image(...), what it adds to
#                  the image and to lintian's and rpmlint's settings (_applauncher_runtime_images)
#   a bundle       _applauncher_bundle_python (ApplauncherBundlePython.cmake) or
#                  _applauncher_bundle_node (ApplauncherBundleNode.cmake), called with the
#                  package's values and giving back its copyright stanza, its lintian
#                  overrides and its CPack step
#   a CPack step   a script run by cpack between staging and packing, for each generator,
#                  named in the PRE_BUILD_SCRIPTS of _applauncher_cpack, with the SETTINGS it
#                  reads (as _applauncher_bind_launchers, ApplauncherBind.cmake, gives them)

set(_APPLAUNCHER_KIT_DIR "${CMAKE_CURRENT_LIST_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherImageCheck.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherBundlePython.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherBundleNode.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherBind.cmake")
file(GLOB _applauncher_runtime_files "${CMAKE_CURRENT_LIST_DIR}/ApplauncherRuntime*.cmake")
foreach(_applauncher_runtime_file IN LISTS _applauncher_runtime_files)
  include("${_applauncher_runtime_file}")
endforeach()
unset(_applauncher_runtime_files)
unset(_applauncher_runtime_file)

# The runtimes the kit has: its targets applauncher::runtime-<runtime>, imported where the kit
# is found.
get_directory_property(_applauncher_targets IMPORTED_TARGETS)
foreach(_applauncher_target IN LISTS _applauncher_targets)
  if(_applauncher_target MATCHES "^applauncher::runtime-(.+)$")
    set_property(GLOBAL APPEND PROPERTY _APPLAUNCHER_RUNTIMES "${CMAKE_MATCH_1}")
  endif()
endforeach()
get_property(_applauncher_runtimes GLOBAL PROPERTY _APPLAUNCHER_RUNTIMES)
list(SORT _applauncher_runtimes)
list(REMOVE_DUPLICATES _applauncher_runtimes)
set_property(GLOBAL PROPERTY _APPLAUNCHER_RUNTIMES "${_applauncher_runtimes}")
unset(_applauncher_targets)
unset(_applauncher_target)
unset(_applauncher_runtimes)

set(_APPLAUNCHER_LAUNCHER_ONE_VALUE
    NAME CONFIG RUNTIME COMMAND MANPAGE DESKTOP_ENTRY ICON ICON_SIZE OWNER_QUERY)
set(_APPLAUNCHER_LAUNCHER_MULTI_VALUE FILES DIRECTORIES)
set(_APPLAUNCHER_PACKAGE_ONE_VALUE
    NAME VERSION RELEASE SUMMARY DESCRIPTION MAINTAINER LICENSE COPYRIGHT CHANGELOG HOMEPAGE
    PREFIX SECTION GROUP LAUNCHER)
set(_APPLAUNCHER_PACKAGE_MULTI_VALUE DEB_DEPENDS RPM_REQUIRES BUNDLE_PYTHON BUNDLE_NODE)

# The default of OWNER_QUERY, so that one project can be built for package managers and, with
# -DAPPLAUNCHER_OWNER_QUERY=OFF, for images that none installs.
option(APPLAUNCHER_OWNER_QUERY "Launchers query rpm and dpkg for their owning package" ON)

# The Python runtime starts the installation's interpreter, which child interpreters
# (subprocess, multiprocessing) run as sys.executable: that file needs its own package.
function(_applauncher_runtime_python)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "OUT_DEB_DEPENDS;OUT_RPM_REQUIRES" "")
  set(${ARG_OUT_DEB_DEPENDS} python3.11 PARENT_SCOPE)
  set(${ARG_OUT_RPM_REQUIRES} "${APPLAUNCHER_PYTHON}" PARENT_SCOPE)
endfunction()

# Stops unless `value` is one line of text: no line break, tab or other control character can
# then add a field to the .deb's control file or a section to the .rpm's spec file.
function(_applauncher_check_line caller what value)
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29
               30 31 127 controls)
  if(value MATCHES "[${controls}]")
    message(FATAL_ERROR "${caller}: ${what} must be one line of text, without line breaks, tabs "
                        "or other control characters: \"${value}\"")
  endif()
endfunction()

# Stops unless `name` can be a file name in both packages: letters, digits and ._+-@=,~, not
# starting with a dot or a dash (npm's scopes start with @).
function(_applauncher_check_file_name caller what name)
  _applauncher_check_line("${caller}" "${what}" "${name}")
  if(NOT name MATCHES "^[A-Za-z0-9_@][A-Za-z0-9._+@=,~-]*$")
    message(FATAL_ERROR "${caller}: ${what} \"${name}\" is not a file name the packages can hold: "
                        "use letters, digits and . _ + - @ = , ~, not starting with . or -")
  endif()
endfunction()

# Writes `content` to `path` as it is, leaving the file untouched when it holds that already.
function(_applauncher_write path content)
  file(WRITE "${path}.new" "${content}")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

# `value` for a field of rpm's spec file: every % doubled, so that rpm expands no macro.
function(_applauncher_rpm_escape out value)
  string(REPLACE "%" "%%" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# `text` split at `separator` (a regular expression) into a list whose items keep every
# character: ;, [ and ], which CMake's lists take as their own, stand in for themselves as
# control characters that _applauncher_item turns back. `text` holds no such character.
macro(_applauncher_stand_ins)
  string(ASCII 29 open)
  string(ASCII 30 close)
  string(ASCII 31 semicolon)
endmacro()

function(_applauncher_split out text separator)
  _applauncher_stand_ins()
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REGEX REPLACE "${separator}" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_applauncher_item out item)
  _applauncher_stand_ins()
  string(REPLACE "${semicolon}" ";" item "${item}")
  string(REPLACE "${open}" "[" item "${item}")
  string(REPLACE "${close}" "]" item "${item}")
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

# `text` as lines of at most `width` characters, paragraphs separated by an empty line.
function(_applauncher_wrap out text width)
  _applauncher_split(paragraphs "${text}" "\n[ \t]*\n")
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
  _applauncher_item(result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The path of the kit's imported `target`.
function(_applauncher_target_file out target)
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "applauncher_add_package: the kit has no ${target}")
  endif()
  get_target_property(location "${target}" LOCATION)
  set(${out} "${location}" PARENT_SCOPE)
endfunction()

# `file`'s build id, from its notes.
function(_applauncher_build_id out file)
  execute_process(COMMAND "${APPLAUNCHER_READELF}" --notes "${file}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE notes ERROR_VARIABLE notes)
  if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
    message(FATAL_ERROR "applauncher_add_package: ${file} has no build id:\n${notes}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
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

# What the image and the packages hold of a directory tree, in the directories' arguments, for
# the tree's entries that are not skipped.
set(_APPLAUNCHER_DIRECTORY_SKIP "(^|/)(\\.|__pycache__(/|$))|\\.py[co]$")

# The files below DIR that the packages hold, in OUT_FILES: every entry that SKIP (a regular
# expression on its path below DIR) does not match has a name the packages can hold, or the
# configure stops naming it (CALLER, and WHAT for the argument). The tree is globbed without
# CONFIGURE_DEPENDS, which would write the names into a CMake script of the build; instead each
# kept directory and file is a configure dependency, so that a file added, removed or changed
# configures, and checks, again.
function(_applauncher_tree_files)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "CALLER;WHAT;DIR;SKIP;OUT_FILES" "")
  # A name with a ; would come out of the glob as two entries, which the loop below also finds
  # missing.
  string(ASCII 59 semicolon)
  file(GLOB_RECURSE split LIST_DIRECTORIES false "${ARG_DIR}/*${semicolon}*")
  if(split)
    message(FATAL_ERROR "${ARG_CALLER}: ${ARG_WHAT} ${ARG_DIR} holds a file whose name has a ';', "
                        "which the packages cannot hold")
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${ARG_DIR}" "${ARG_DIR}/*")
  set(files "")
  set(depends "${ARG_DIR}")
  foreach(entry IN LISTS entries)
    if(NOT "${ARG_SKIP}" STREQUAL "" AND entry MATCHES "${ARG_SKIP}")
      continue()
    endif()
    get_filename_component(entry_name "${entry}" NAME)
    _applauncher_check_file_name("${ARG_CALLER}" "a file in ${ARG_WHAT} ${ARG_DIR}:"
                                 "${entry_name}")
    if(NOT EXISTS "${ARG_DIR}/${entry}" AND NOT IS_SYMLINK "${ARG_DIR}/${entry}")
      message(FATAL_ERROR "${ARG_CALLER}: ${ARG_WHAT} ${ARG_DIR} holds a file whose name has a "
                          "';', which the packages cannot hold")
    endif()
    list(APPEND depends "${ARG_DIR}/${entry}")
    if(NOT IS_DIRECTORY "${ARG_DIR}/${entry}")
      list(APPEND files "${ARG_DIR}/${entry}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${depends})
  set(${ARG_OUT_FILES} "${files}" PARENT_SCOPE)
endfunction()

# PATHS as absolute paths in OUT_PATHS, each an existing file (a directory for FIELD
# DIRECTORIES) whose name, and every name inside, the packages can hold.
function(_applauncher_resolve_paths)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "CALLER;FIELD;OUT_PATHS" "PATHS")
  set(caller "${ARG_CALLER}")
  set(field "${ARG_FIELD}")
  set(absolute "")
  foreach(path IN LISTS ARG_PATHS)
    _applauncher_check_line("${caller}" "${field}" "${path}")
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(file_name "${path}" NAME)
    _applauncher_check_file_name("${caller}" "${field}" "${file_name}")
    if(field STREQUAL "DIRECTORIES")
      if(NOT IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${caller}: DIRECTORIES ${path} is not a directory")
      endif()
      # Every file in it is a file of the packages; hidden files and byte code stay behind.
      _applauncher_tree_files(CALLER "${caller}" WHAT DIRECTORIES DIR "${path}"
                              SKIP "${_APPLAUNCHER_DIRECTORY_SKIP}" OUT_FILES inside)
    elseif(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(FATAL_ERROR "${caller}: ${field} ${path} is not a file")
    endif()
    list(APPEND absolute "${path}")
  endforeach()
  set(${ARG_OUT_PATHS} "${absolute}" PARENT_SCOPE)
endfunction()

# Records one launcher, after checking its arguments (applauncher_add_launcher's, or
# applauncher_add_package's for its own launcher): CALLER, and the launcher's keywords.
function(_applauncher_record_launcher)
  cmake_parse_arguments(PARSE_ARGV 0 L "" "CALLER;${_APPLAUNCHER_LAUNCHER_ONE_VALUE}"
                        "${_APPLAUNCHER_LAUNCHER_MULTI_VALUE}")
  set(caller "${L_CALLER}")
  set(name "${L_NAME}")
  _applauncher_check_file_name("${caller}" "the launcher's name" "${name}")
  get_property(known GLOBAL PROPERTY _APPLAUNCHER_LAUNCHERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "${caller}: the package already has a launcher ${name}")
  endif()
  if(NOT DEFINED L_CONFIG OR L_CONFIG STREQUAL "")
    message(FATAL_ERROR "${caller}: the launcher ${name} needs its CONFIG")
  endif()
  # A keyword given "" stands for the default, as one not given.
  if("${L_RUNTIME}" STREQUAL "")
    set(L_RUNTIME python)
  endif()
  if("${L_OWNER_QUERY}" STREQUAL "")
    set(L_OWNER_QUERY ${APPLAUNCHER_OWNER_QUERY})
  endif()
  foreach(field RUNTIME COMMAND ICON_SIZE OWNER_QUERY)
    _applauncher_check_line("${caller}" "${field}" "${L_${field}}")
  endforeach()
  if(NOT L_RUNTIME MATCHES "^[a-z0-9]+$")
    message(FATAL_ERROR "${caller}: RUNTIME ${L_RUNTIME}: a runtime is named in lower case "
                        "letters and digits")
  endif()
  if(NOT TARGET applauncher::runtime-${L_RUNTIME})
    get_property(runtimes GLOBAL PROPERTY _APPLAUNCHER_RUNTIMES)
    list(JOIN runtimes ", " runtimes)
    message(FATAL_ERROR "${caller}: the kit has no runtime ${L_RUNTIME}; it has ${runtimes}")
  endif()
  if(NOT "${L_COMMAND}" STREQUAL "")
    _applauncher_check_file_name("${caller}" "COMMAND" "${L_COMMAND}")
  endif()

  foreach(field CONFIG MANPAGE DESKTOP_ENTRY ICON FILES DIRECTORIES)
    _applauncher_resolve_paths(CALLER "${caller}" FIELD ${field} PATHS ${L_${field}}
                               OUT_PATHS L_${field})
  endforeach()
  list(LENGTH L_CONFIG configs)
  if(NOT configs EQUAL 1)
    message(FATAL_ERROR "${caller}: the launcher ${name} has one CONFIG")
  endif()
  if(L_MANPAGE AND NOT L_MANPAGE MATCHES "\\.[1-9][a-z]*$")
    message(FATAL_ERROR "${caller}: MANPAGE ${L_MANPAGE} has no section suffix such as .1")
  endif()
  if(L_DESKTOP_ENTRY AND NOT L_DESKTOP_ENTRY MATCHES "\\.desktop$")
    message(FATAL_ERROR "${caller}: DESKTOP_ENTRY ${L_DESKTOP_ENTRY} does not end in .desktop")
  endif()
  if(L_ICON)
    if(L_ICON MATCHES "\\.png$")
      if(NOT L_ICON_SIZE MATCHES "^[1-9][0-9]*x[1-9][0-9]*$")
        message(FATAL_ERROR "${caller}: a PNG ICON needs ICON_SIZE (such as 48x48)")
      endif()
    elseif(L_ICON MATCHES "\\.svg$")
      set(L_ICON_SIZE scalable)
    else()
      message(FATAL_ERROR "${caller}: ICON ${L_ICON} is neither .svg nor .png")
    endif()
  endif()

  set_property(GLOBAL APPEND PROPERTY _APPLAUNCHER_LAUNCHERS "${name}")
  foreach(keyword IN LISTS _APPLAUNCHER_LAUNCHER_ONE_VALUE _APPLAUNCHER_LAUNCHER_MULTI_VALUE)
    set_property(GLOBAL PROPERTY _APPLAUNCHER_LAUNCHER_${name}_${keyword} "${L_${keyword}}")
  endforeach()
endfunction()

function(applauncher_add_launcher)
  get_property(package GLOBAL PROPERTY _APPLAUNCHER_PACKAGE)
  if(package)
    message(FATAL_ERROR "applauncher_add_launcher: call it before applauncher_add_package")
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 L "" "${_APPLAUNCHER_LAUNCHER_ONE_VALUE}"
                        "${_APPLAUNCHER_LAUNCHER_MULTI_VALUE}")
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "applauncher_add_launcher: unknown arguments: ${L_UNPARSED_ARGUMENTS}")
  endif()
  if("${L_NAME}" STREQUAL "")
    message(FATAL_ERROR "applauncher_add_launcher: NAME is required")
  endif()
  _applauncher_record_launcher(CALLER applauncher_add_launcher NAME "${L_NAME}"
    CONFIG "${L_CONFIG}" RUNTIME "${L_RUNTIME}" COMMAND "${L_COMMAND}" MANPAGE "${L_MANPAGE}"
    DESKTOP_ENTRY "${L_DESKTOP_ENTRY}" ICON "${L_ICON}" ICON_SIZE "${L_ICON_SIZE}"
    OWNER_QUERY "${L_OWNER_QUERY}" FILES ${L_FILES} DIRECTORIES ${L_DIRECTORIES})
endfunction()

# Seconds since 1970 of a civil date and time (the proleptic Gregorian calendar) in the zone
# ZONE (+hhmm or -hhmm), in OUT_SECONDS. MONTH is 1 to 12; each value may have a leading zero.
function(_applauncher_epoch)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "YEAR;MONTH;DAY;HOUR;MINUTE;SECOND;ZONE;OUT_SECONDS"
                        "")
  set(month ${ARG_MONTH})
  set(year ${ARG_YEAR})
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR yoe "${year} - ${era} * 400")
  if(month GREATER 2)
    math(EXPR mp "${month} - 3")
  else()
    math(EXPR mp "${month} + 9")
  endif()
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${ARG_DAY} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  string(SUBSTRING "${ARG_ZONE}" 0 1 sign)
  string(SUBSTRING "${ARG_ZONE}" 1 2 zone_hours)
  string(SUBSTRING "${ARG_ZONE}" 3 2 zone_minutes)
  math(EXPR offset "${sign}1 * ((1${zone_hours} - 100) * 3600 + (1${zone_minutes} - 100) * 60)")
  math(EXPR seconds "${days} * 86400 + (1${ARG_HOUR} - 100) * 3600 + (1${ARG_MINUTE} - 100) * 60 + 1${ARG_SECOND} - 100 - ${offset}")
  set(${ARG_OUT_SECONDS} ${seconds} PARENT_SCOPE)
endfunction()

# Reads FILE, the changelog of the package NAME in Debian's format: its entries, newest first,
# for the .deb as they are and for the .rpm's %changelog. Gives OUT_RPM (the %changelog's text,
# rpm-escaped), OUT_VERSION (the newest entry's version), OUT_EPOCH (its time, in seconds since
# 1970) and OUT_ENTRIES (how many there are).
function(_applauncher_read_changelog)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "FILE;NAME;OUT_RPM;OUT_VERSION;OUT_EPOCH;OUT_ENTRIES"
                        "")
  set(caller "applauncher_add_package: CHANGELOG ${ARG_FILE}")
  file(READ "${ARG_FILE}" text)
  string(REPLACE "\n" " " flat "${text}")
  _applauncher_check_line("${caller}" "each line" "${flat}")
  _applauncher_split(lines "${text}" "\n")
  set(rpm "")
  set(entry "")
  set(number 0)
  set(newest_version "")
  set(newest_epoch "")
  set(entries 0)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    _applauncher_item(line "${line}")
    if(line MATCHES "^([a-z0-9][a-z0-9+.-]+) \\(([^ ()]+)\\) [a-zA-Z0-9 -]+; urgency=[a-z]+$")
      if(NOT CMAKE_MATCH_1 STREQUAL ARG_NAME)
        message(FATAL_ERROR "${caller}, line ${number}: the entry is for ${CMAKE_MATCH_1}, "
                            "not ${ARG_NAME}")
      endif()
      if(entry)
        message(FATAL_ERROR "${caller}, line ${number}: the entry above has no trailer line")
      endif()
      set(entry "${CMAKE_MATCH_2}")
      _applauncher_rpm_escape(rpm_entry "${entry}")
      set(items "")
    elseif(line MATCHES "^  \\* (.+)$" AND entry)
      _applauncher_rpm_escape(item "${CMAKE_MATCH_1}")
      string(APPEND items "- ${item}\n")
    elseif(line MATCHES "^    +([^ ].*)$" AND entry AND items)
      _applauncher_rpm_escape(item "${CMAKE_MATCH_1}")
      string(APPEND items "  ${item}\n")
    elseif(line MATCHES "^ -- ([^<>]+ <[^<>@ ]+@[^<>@ ]+>)  (.*)$" AND entry AND items)
      _applauncher_rpm_escape(author "${CMAKE_MATCH_1}")
      set(date "${CMAKE_MATCH_2}")
      if(NOT date MATCHES "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]?[0-9]) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9][0-9][0-9][0-9]) ([0-2][0-9]):([0-5][0-9]):([0-6][0-9]) ([+-][0-9][0-9][0-9][0-9])$")
        message(FATAL_ERROR "${caller}, line ${number}: the date \"${date}\" is not as date -R "
                            "writes it (Fri, 18 Dec 2026 12:00:00 +0000)")
      endif()
      set(day ${CMAKE_MATCH_2})
      if(day LESS 10)
        set(day "0${day}")
      endif()
      string(APPEND rpm "* ${CMAKE_MATCH_1} ${CMAKE_MATCH_3} ${day} ${CMAKE_MATCH_4} "
                        "${author} - ${rpm_entry}\n${items}\n")
      math(EXPR entries "${entries} + 1")
      if(newest_version STREQUAL "")
        list(FIND months "${CMAKE_MATCH_3}" month)
        math(EXPR month "${month} + 1")
        _applauncher_epoch(YEAR ${CMAKE_MATCH_4} MONTH ${month} DAY ${CMAKE_MATCH_2}
                           HOUR ${CMAKE_MATCH_5} MINUTE ${CMAKE_MATCH_6} SECOND ${CMAKE_MATCH_7}
                           ZONE ${CMAKE_MATCH_8} OUT_SECONDS newest_epoch)
        set(newest_version "${entry}")
      endif()
      set(entry "")
    elseif(NOT line MATCHES "^ *$")
      message(FATAL_ERROR "${caller}, line ${number}: not Debian's changelog format (an entry "
                          "line \"<name> (<version>) <distribution>; urgency=<urgency>\", items "
                          "\"  * ...\", then \" -- <name> <address>  <date as date -R writes it>\"): "
                          "\"${line}\"")
    endif()
  endforeach()
  if(entry OR newest_version STREQUAL "")
    message(FATAL_ERROR "${caller}: no complete entry (the last one needs its trailer line)")
  endif()
  string(STRIP "${rpm}" rpm)
  set(${ARG_OUT_RPM} "${rpm}\n" PARENT_SCOPE)
  set(${ARG_OUT_VERSION} "${newest_version}" PARENT_SCOPE)
  set(${ARG_OUT_EPOCH} "${newest_epoch}" PARENT_SCOPE)
  set(${ARG_OUT_ENTRIES} ${entries} PARENT_SCOPE)
endfunction()

# PATHS (files and directories) into the image's lib/app/, and CONFIG, when given, as
# lib/app/<LAUNCHER>.toml. KNOWN holds the paths laid out already, each
# "<path in lib/app>|<source>": a path given twice lands once; two paths of one name stop the
# configure (PREFIX names the image in the message). Gives OUT_KNOWN, the manifest lines of the
# new paths in OUT_MANIFEST, and in OUT_MODULES whether they hold Python modules.
function(_applauncher_image_files)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "CALLER;PREFIX;CONFIG;LAUNCHER;OUT_KNOWN;OUT_MANIFEST;OUT_MODULES"
                        "PATHS;KNOWN")
  set(known ${ARG_KNOWN})
  set(manifest "")
  set(modules OFF)
  foreach(path IN ITEMS "${ARG_CONFIG}" ${ARG_PATHS})
    if(path STREQUAL "")
      continue()
    elseif(path STREQUAL "${ARG_CONFIG}")
      set(rel "lib/app/${ARG_LAUNCHER}.toml")
      set(kind file)
    else()
      get_filename_component(file_name "${path}" NAME)
      set(rel "lib/app/${file_name}")
      if(IS_DIRECTORY "${path}")
        set(kind directory)
      else()
        set(kind file)
      endif()
    endif()
    if("${rel}|${path}" IN_LIST known)
      continue()
    endif()
    foreach(other IN LISTS known)
      if(other MATCHES "^([^|]*)\\|(.*)$" AND CMAKE_MATCH_1 STREQUAL rel)
        message(FATAL_ERROR "${ARG_CALLER}: ${path} and ${CMAKE_MATCH_2} would both be "
                            "${ARG_PREFIX}/${rel}")
      endif()
    endforeach()
    list(APPEND known "${rel}|${path}")
    list(APPEND manifest "${kind}\t${rel}\t${path}")
    if(kind STREQUAL "directory")
      file(GLOB_RECURSE sources "${path}/*.py")
      if(sources)
        set(modules ON)
      endif()
    elseif(path MATCHES "\\.py$")
      set(modules ON)
    endif()
  endforeach()
  set(${ARG_OUT_KNOWN} "${known}" PARENT_SCOPE)
  set(${ARG_OUT_MANIFEST} "${manifest}" PARENT_SCOPE)
  set(${ARG_OUT_MODULES} ${modules} PARENT_SCOPE)
endfunction()

# The kit's binary TARGET (KIND executable or library) stripped at build time into
# <STAGE>/strip/<tag> (OUT_FILE), its debug information installed in the component
# <COMPONENT>-debug under its build id. Gives the files the build makes in OUT_BUILT and the
# debug directories in OUT_RPM_DIRS.
function(_applauncher_strip)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "STAGE;COMPONENT;TARGET;KIND;OUT_FILE;OUT_BUILT;OUT_RPM_DIRS"
                        "")
  string(REPLACE "::" "-" tag "${ARG_TARGET}")
  set(stripped "${ARG_STAGE}/strip/${tag}")
  _applauncher_target_file(source "${ARG_TARGET}")
  _applauncher_build_id(build_id "${source}")
  string(SUBSTRING "${build_id}" 0 2 id_dir)
  string(SUBSTRING "${build_id}" 2 -1 id_file)
  set(debug "${ARG_STAGE}/debug/${tag}/${id_file}.debug")
  add_custom_command(OUTPUT "${stripped}" "${debug}"
    COMMAND ${CMAKE_COMMAND} "-DSOURCE=${source}" "-DOUTPUT=${stripped}"
            "-DDEBUG=${debug}" -DKIND=${ARG_KIND} "-DOBJCOPY=${APPLAUNCHER_OBJCOPY}"
            -P "${_APPLAUNCHER_KIT_DIR}/ApplauncherStrip.cmake"
    DEPENDS "${source}" "${_APPLAUNCHER_KIT_DIR}/ApplauncherStrip.cmake"
    COMMENT "Stripping ${ARG_TARGET}"
    VERBATIM)
  install(FILES "${debug}" DESTINATION usr/lib/debug/.build-id/${id_dir}
          COMPONENT ${ARG_COMPONENT}-debug)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  set(${ARG_OUT_FILE} "${stripped}" PARENT_SCOPE)
  set(${ARG_OUT_BUILT} "${stripped}" "${debug}" PARENT_SCOPE)
  set(${ARG_OUT_RPM_DIRS} /usr/lib/debug /usr/lib/debug/.build-id
                          /usr/lib/debug/.build-id/${id_dir} PARENT_SCOPE)
endfunction()

# What one launcher installs outside the image: its COMMAND's link in /usr/bin, its MANPAGE,
# DESKTOP_ENTRY and ICON (of ICON_SIZE). Gives their paths relative to the root in OUT_PATHS,
# the files the build makes in OUT_BUILT, the link as "<link>|<target>" in OUT_LINKS, the
# system directories the .rpm must not own in OUT_RPM_DIRS, and in OUT_PAGED the command when
# it has its manual page.
function(_applauncher_outside_files)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "STAGE;COMPONENT;PREFIX_REL;LAUNCHER;COMMAND;MANPAGE;DESKTOP_ENTRY;ICON;ICON_SIZE;OUT_PATHS;OUT_BUILT;OUT_LINKS;OUT_RPM_DIRS;OUT_PAGED"
    "")
  set(stage "${ARG_STAGE}")
  set(component "${ARG_COMPONENT}")
  set(outside "")
  set(built "")
  set(links "")
  set(rpm_dirs "")
  set(paged "")
  if(ARG_COMMAND)
    list(APPEND outside "usr/bin/${ARG_COMMAND}")
    # Relative, as rpm-based distributions want it and so that the link holds wherever the
    # tree is installed; the .deb makes it absolute (ApplauncherPreBuild.cmake).
    file(MAKE_DIRECTORY "${stage}/bin")
    file(REMOVE "${stage}/bin/${ARG_COMMAND}")
    file(CREATE_LINK "../../${ARG_PREFIX_REL}/bin/${ARG_LAUNCHER}" "${stage}/bin/${ARG_COMMAND}"
         SYMBOLIC)
    install(FILES "${stage}/bin/${ARG_COMMAND}" DESTINATION usr/bin COMPONENT ${component})
    list(APPEND links "usr/bin/${ARG_COMMAND}|${ARG_PREFIX_REL}/bin/${ARG_LAUNCHER}")
  endif()
  if(ARG_MANPAGE)
    get_filename_component(man_name "${ARG_MANPAGE}" NAME)
    string(REGEX MATCH "[1-9][a-z]*$" man_section "${man_name}")
    string(SUBSTRING "${man_section}" 0 1 man_section)
    list(APPEND outside "usr/share/man/man${man_section}/${man_name}.gz")
    _applauncher_gzip("${ARG_MANPAGE}" "${stage}/man/${man_name}.gz")
    list(APPEND built "${stage}/man/${man_name}.gz")
    install(FILES "${stage}/man/${man_name}.gz" DESTINATION usr/share/man/man${man_section}
            COMPONENT ${component})
    list(APPEND rpm_dirs /usr/share/man /usr/share/man/man${man_section})
    if(ARG_COMMAND)
      set(paged "${ARG_COMMAND}")
    endif()
  endif()
  if(ARG_DESKTOP_ENTRY)
    get_filename_component(entry_name "${ARG_DESKTOP_ENTRY}" NAME)
    list(APPEND outside "usr/share/applications/${entry_name}")
    find_program(APPLAUNCHER_DESKTOP_FILE_VALIDATE NAMES desktop-file-validate REQUIRED)
    add_custom_command(OUTPUT "${stage}/checked/${entry_name}"
      COMMAND "${APPLAUNCHER_DESKTOP_FILE_VALIDATE}" "${ARG_DESKTOP_ENTRY}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}/checked"
      COMMAND ${CMAKE_COMMAND} -E touch "${stage}/checked/${entry_name}"
      DEPENDS "${ARG_DESKTOP_ENTRY}"
      COMMENT "Checking the desktop entry ${entry_name}"
      VERBATIM)
    list(APPEND built "${stage}/checked/${entry_name}")
    install(FILES "${ARG_DESKTOP_ENTRY}" DESTINATION usr/share/applications
            COMPONENT ${component})
    list(APPEND rpm_dirs /usr/share/applications)
  endif()
  if(ARG_ICON)
    get_filename_component(icon_name "${ARG_ICON}" NAME)
    set(icon_dir usr/share/icons/hicolor/${ARG_ICON_SIZE}/apps)
    list(APPEND outside "${icon_dir}/${icon_name}")
    install(FILES "${ARG_ICON}" DESTINATION ${icon_dir} COMPONENT ${component})
    list(APPEND rpm_dirs /usr/share/icons /usr/share/icons/hicolor
                         /usr/share/icons/hicolor/${ARG_ICON_SIZE} /${icon_dir})
  endif()
  set(${ARG_OUT_PATHS} "${outside}" PARENT_SCOPE)
  set(${ARG_OUT_BUILT} "${built}" PARENT_SCOPE)
  set(${ARG_OUT_LINKS} "${links}" PARENT_SCOPE)
  set(${ARG_OUT_RPM_DIRS} "${rpm_dirs}" PARENT_SCOPE)
  set(${ARG_OUT_PAGED} "${paged}" PARENT_SCOPE)
endfunction()

# Every launcher of the package laid out for the image under PREFIX, with PATHS (the package's
# own files and directories) in its lib/app/: the kit's binaries, each stripped once, under the
# names the image gives them, each launcher's configuration and files, and what it installs
# outside the image, each path for one launcher only. Gives
#
#   OUT_MANIFEST        the image's files: "<kind>\t<path in the image>\t<source>" lines (kinds:
#                       program, file, directory), laid out at build time
#   OUT_BUILT           files the build makes
#   OUT_PROGRAMS        the image's binaries, relative to the image, which the kit's copyright
#                       stanza covers
#   OUT_HARD_LINKS      "<name>|<target>", relative to the root: launchers of one binary are one
#                       file under several names in the packages
#   OUT_LINKS           "<link>|<target>" of the commands' links, relative to the root
#   OUT_RPM_DIRS        system directories the .rpm must not own
#   OUT_PAGED_COMMANDS  the commands that have their manual page
#   OUT_CONFIGS, OUT_RUNTIMES   the launchers' configurations and runtimes, in their order
#   OUT_MODULES         whether lib/app/ holds Python modules
function(_applauncher_lay_out_launchers)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "CALLER;STAGE;COMPONENT;PREFIX;OUT_MANIFEST;OUT_BUILT;OUT_PROGRAMS;OUT_HARD_LINKS;OUT_LINKS;OUT_RPM_DIRS;OUT_PAGED_COMMANDS;OUT_CONFIGS;OUT_RUNTIMES;OUT_MODULES"
    "LAUNCHERS;PATHS")
  set(caller "${ARG_CALLER}")
  set(stage "${ARG_STAGE}")
  set(component "${ARG_COMPONENT}")
  string(REGEX REPLACE "^/+" "" prefix_rel "${ARG_PREFIX}")
  set(built "")
  set(manifest "")
  set(programs "")
  set(rpm_dirs "")
  set(links "")
  set(hard_links "")
  set(paged_commands "")
  set(configs "")
  set(runtimes "")
  set(stripped "")  # the targets stripped already
  set(installed "")  # each "<path outside the image>|<launcher>", for the clashes between them
  _applauncher_image_files(CALLER "${caller}" PREFIX "${ARG_PREFIX}" PATHS ${ARG_PATHS}
                           OUT_KNOWN image_paths OUT_MANIFEST manifest OUT_MODULES modules)
  foreach(launcher IN LISTS ARG_LAUNCHERS)
    foreach(keyword IN LISTS _APPLAUNCHER_LAUNCHER_ONE_VALUE _APPLAUNCHER_LAUNCHER_MULTI_VALUE)
      get_property(L_${keyword} GLOBAL PROPERTY _APPLAUNCHER_LAUNCHER_${launcher}_${keyword})
    endforeach()
    list(APPEND configs "${L_CONFIG}")
    list(APPEND runtimes "${L_RUNTIME}")

    if(L_OWNER_QUERY)
      set(launcher_target applauncher::launcher)
    else()
      set(launcher_target applauncher::launcher-no-owner-query)
    endif()
    foreach(binary IN ITEMS "${launcher_target}|bin/${launcher}|executable"
                            "applauncher::launcherlib|lib/libapplauncher.so|library"
                            "applauncher::runtime-${L_RUNTIME}|lib/libqel${L_RUNTIME}.so|library")
      string(REPLACE "|" ";" binary "${binary}")
      list(GET binary 0 target)
      list(GET binary 1 rel)
      list(GET binary 2 kind)
      string(REPLACE "::" "-" tag "${target}")
      if(NOT target IN_LIST stripped)
        list(APPEND stripped "${target}")
        _applauncher_strip(STAGE "${stage}" COMPONENT ${component} TARGET ${target} KIND ${kind}
                           OUT_FILE file_${tag} OUT_BUILT strip_built OUT_RPM_DIRS strip_dirs)
        list(APPEND built ${strip_built})
        list(APPEND rpm_dirs ${strip_dirs})
      endif()
      if(NOT "${rel}" IN_LIST programs)
        list(APPEND manifest "program\t${rel}\t${file_${tag}}")
        list(APPEND programs "${rel}")
        if(DEFINED first_${tag})
          list(APPEND hard_links "${prefix_rel}/${rel}|${prefix_rel}/${first_${tag}}")
        else()
          set(first_${tag} "${rel}")
        endif()
      endif()
    endforeach()

    _applauncher_image_files(CALLER "${caller}" PREFIX "${ARG_PREFIX}" CONFIG "${L_CONFIG}"
                             LAUNCHER "${launcher}" PATHS ${L_FILES} ${L_DIRECTORIES}
                             KNOWN ${image_paths} OUT_KNOWN image_paths
                             OUT_MANIFEST launcher_manifest OUT_MODULES launcher_modules)
    list(APPEND manifest ${launcher_manifest})
    if(launcher_modules)
      set(modules ON)
    endif()

    _applauncher_outside_files(STAGE "${stage}" COMPONENT ${component} PREFIX_REL "${prefix_rel}"
      LAUNCHER "${launcher}" COMMAND "${L_COMMAND}" MANPAGE "${L_MANPAGE}"
      DESKTOP_ENTRY "${L_DESKTOP_ENTRY}" ICON "${L_ICON}" ICON_SIZE "${L_ICON_SIZE}"
      OUT_PATHS outside OUT_BUILT outside_built OUT_LINKS outside_links
      OUT_RPM_DIRS outside_dirs OUT_PAGED paged)
    list(APPEND built ${outside_built})
    list(APPEND links ${outside_links})
    list(APPEND rpm_dirs ${outside_dirs})
    list(APPEND paged_commands ${paged})
    foreach(path IN LISTS outside)
      foreach(other IN LISTS installed)
        if(other MATCHES "^([^|]*)\\|(.*)$" AND CMAKE_MATCH_1 STREQUAL path)
          message(FATAL_ERROR "${caller}: the launchers ${CMAKE_MATCH_2} and ${launcher} both "
                              "install /${path}")
        endif()
      endforeach()
      list(APPEND installed "${path}|${launcher}")
    endforeach()
  endforeach()
  foreach(out MANIFEST BUILT PROGRAMS HARD_LINKS LINKS RPM_DIRS PAGED_COMMANDS CONFIGS RUNTIMES
              MODULES)
    string(TOLOWER "${out}" var)
    set(${ARG_OUT_${out}} "${${var}}" PARENT_SCOPE)
  endforeach()
endfunction()

# The image laid out at build time in IMAGE_DIR from MANIFEST's lines, as it will be installed
# under PREFIX, with PYTHON ("" for none) compiling its modules, then installed whole in
# COMPONENT; STAMP is made once it is laid out. Gives in OUT_SOURCES the files the image is
# made of.
function(_applauncher_stage_image)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;STAGE;IMAGE_DIR;STAMP;PREFIX;PYTHON;COMPONENT;OUT_SOURCES"
                        "MANIFEST")
  set(manifest_text "")
  set(sources "")
  foreach(entry IN LISTS ARG_MANIFEST)
    string(APPEND manifest_text "${entry}\n")
    string(REPLACE "\t" ";" entry "${entry}")
    list(GET entry 0 kind)
    list(GET entry 2 source)
    if(kind STREQUAL "directory")
      _applauncher_tree_files(CALLER applauncher_add_package WHAT DIRECTORIES DIR "${source}"
                              SKIP "${_APPLAUNCHER_DIRECTORY_SKIP}" OUT_FILES inside)
      list(APPEND sources ${inside})
    else()
      list(APPEND sources "${source}")
    endif()
  endforeach()
  _applauncher_write("${ARG_STAGE}/image.manifest" "${manifest_text}")
  set(python_args "")
  if(ARG_PYTHON)
    set(python_args "-DPYTHON=${ARG_PYTHON}" "-DPREFIX=${ARG_PREFIX}")
  endif()
  add_custom_command(OUTPUT "${ARG_STAMP}"
    COMMAND ${CMAKE_COMMAND} "-DMANIFEST=${ARG_STAGE}/image.manifest" "-DIMAGE=${ARG_IMAGE_DIR}"
            "-DSTAMP=${ARG_STAMP}" ${python_args}
            -P "${_APPLAUNCHER_KIT_DIR}/ApplauncherStage.cmake"
    DEPENDS ${sources} "${ARG_STAGE}/image.manifest"
            "${_APPLAUNCHER_KIT_DIR}/ApplauncherStage.cmake"
    COMMENT "Laying out the image of ${ARG_NAME}"
    VERBATIM)
  string(REGEX REPLACE "^/+" "" prefix_rel "${ARG_PREFIX}")
  install(DIRECTORY "${ARG_IMAGE_DIR}/" DESTINATION "${prefix_rel}" USE_SOURCE_PERMISSIONS
          COMPONENT ${ARG_COMPONENT})
  set(${ARG_OUT_SOURCES} "${sources}" PARENT_SCOPE)
endfunction()

# The copyright file, in DOC_DIR of COMPONENT: the application's COPYRIGHT, then the kit's
# stanza for the FILES it contributes (relative to the image under PREFIX), then MORE (a
# bundle's stanza).
function(_applauncher_copyright)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "STAGE;COMPONENT;PREFIX;DOC_DIR;COPYRIGHT;MORE" "FILES")
  string(REGEX REPLACE "^/+" "" prefix_rel "${ARG_PREFIX}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${ARG_COPYRIGHT}" "${_APPLAUNCHER_KIT_DIR}/kit-copyright")
  file(READ "${ARG_COPYRIGHT}" copyright)
  string(STRIP "${copyright}" copyright)
  set(files ${ARG_FILES})
  list(SORT files)
  list(TRANSFORM files PREPEND "${prefix_rel}/")
  list(JOIN files "\n " files)
  file(READ "${_APPLAUNCHER_KIT_DIR}/kit-copyright" kit_copyright)
  string(REPLACE "@APPLAUNCHER_FILES@" "${files}" kit_copyright "${kit_copyright}")
  _applauncher_write("${ARG_STAGE}/doc/copyright" "${copyright}\n\n${kit_copyright}${ARG_MORE}")
  install(FILES "${ARG_STAGE}/doc/copyright" DESTINATION ${ARG_DOC_DIR} COMPONENT ${ARG_COMPONENT})
endfunction()

# lintian's overrides for the package NAME, each with its reason, then MORE (a bundle's): the
# one for /opt only when the image lies there (PREFIX), the one for byte code only when the
# image holds some of its own (MODULES), the one for the first upload only while the changelog has one
# entry (ENTRIES).
function(_applauncher_lintian_overrides)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;STAGE;COMPONENT;PREFIX;MODULES;ENTRIES;MORE" "")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${_APPLAUNCHER_KIT_DIR}/lintian-overrides")
  # An override goes with the comment lines above it.
  file(STRINGS "${_APPLAUNCHER_KIT_DIR}/lintian-overrides" override_lines)
  set(overrides "")
  set(reason "")
  foreach(line IN LISTS override_lines)
    string(REPLACE "@NAME@" "${ARG_NAME}" line "${line}")
    if(line MATCHES "^#")
      string(APPEND reason "${line}\n")
      continue()
    endif()
    if((NOT line MATCHES "dir-or-file-in-opt" OR ARG_PREFIX MATCHES "^/opt/")
       AND (NOT line MATCHES "python-pycache" OR ARG_MODULES)
       AND (NOT line MATCHES "initial-upload" OR ARG_ENTRIES EQUAL 1))
      string(APPEND overrides "${reason}${line}\n")
    endif()
    set(reason "")
  endforeach()
  _applauncher_write("${ARG_STAGE}/lintian/${ARG_NAME}" "${overrides}${ARG_MORE}")
  install(FILES "${ARG_STAGE}/lintian/${ARG_NAME}" DESTINATION usr/share/lintian/overrides
          COMPONENT ${ARG_COMPONENT})
endfunction()

# rpmlint's settings for this package: the kit's, and the PAGED_COMMANDS that have their
# manual page, which rpmlint 2.4 reports all the same, and MORE filter lines (a runtime's).
function(_applauncher_rpmlint)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "STAGE;MORE" "PAGED_COMMANDS")
  file(READ "${_APPLAUNCHER_KIT_DIR}/rpmlint.toml" rpmlint)
  set(filters "")
  foreach(command IN LISTS ARG_PAGED_COMMANDS)
    string(REGEX REPLACE "([.+])" "\\\\\\1" command "${command}")
    string(APPEND filters "  ' no-manual-page-for-binary ${command}$',\n")
  endforeach()
  string(REPLACE "  #@COMMANDS_WITH_MANUAL_PAGES@\n" "${filters}${ARG_MORE}" rpmlint "${rpmlint}")
  _applauncher_write("${ARG_STAGE}/rpmlint.toml" "${rpmlint}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${_APPLAUNCHER_KIT_DIR}/rpmlint.toml")
endfunction()

# What each of RUNTIMES (once each) adds to the image whose MANIFEST lines are given, through
# _applauncher_runtime_<runtime>_image(NAME STAGE PREFIX MANIFEST... OUT_MANIFEST OUT_PROGRAMS
# OUT_LINTIAN OUT_RPMLINT) when its ApplauncherRuntime<Name>.cmake defines one: the manifest
# with its entries, the kit's files among them (for the copyright stanza), lintian override
# lines and rpmlint filter lines.
function(_applauncher_runtime_images)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "NAME;STAGE;PREFIX;OUT_MANIFEST;OUT_PROGRAMS;OUT_LINTIAN;OUT_RPMLINT" "RUNTIMES;MANIFEST")
  set(manifest ${ARG_MANIFEST})
  set(programs "")
  set(lintian "")
  set(rpmlint "")
  set(runtimes ${ARG_RUNTIMES})
  list(REMOVE_DUPLICATES runtimes)
  foreach(runtime IN LISTS runtimes)
    if(COMMAND _applauncher_runtime_${runtime}_image)
      cmake_language(CALL _applauncher_runtime_${runtime}_image NAME ${ARG_NAME}
        STAGE "${ARG_STAGE}" PREFIX "${ARG_PREFIX}" MANIFEST ${manifest} OUT_MANIFEST manifest
        OUT_PROGRAMS more_programs OUT_LINTIAN more_lintian OUT_RPMLINT more_rpmlint)
      list(APPEND programs ${more_programs})
      string(APPEND lintian "${more_lintian}")
      string(APPEND rpmlint "${more_rpmlint}")
    endif()
  endforeach()
  foreach(out MANIFEST PROGRAMS LINTIAN RPMLINT)
    string(TOLOWER "${out}" var)
    set(${ARG_OUT_${out}} "${${var}}" PARENT_SCOPE)
  endforeach()
endfunction()

# What each of RUNTIMES needs of the system, ahead of the package's own DEB_DEPENDS and
# RPM_REQUIRES, each once, in OUT_DEB_DEPENDS and OUT_RPM_REQUIRES.
function(_applauncher_dependencies)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "OUT_DEB_DEPENDS;OUT_RPM_REQUIRES"
                        "RUNTIMES;DEB_DEPENDS;RPM_REQUIRES")
  set(deb "")
  set(rpm "")
  set(runtimes ${ARG_RUNTIMES})
  list(REMOVE_DUPLICATES runtimes)
  foreach(runtime IN LISTS runtimes)
    if(COMMAND _applauncher_runtime_${runtime})
      cmake_language(CALL _applauncher_runtime_${runtime}
                     OUT_DEB_DEPENDS runtime_deb OUT_RPM_REQUIRES runtime_rpm)
      list(APPEND deb ${runtime_deb})
      list(APPEND rpm ${runtime_rpm})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES deb)
  list(REMOVE_DUPLICATES rpm)
  set(${ARG_OUT_DEB_DEPENDS} ${deb} ${ARG_DEB_DEPENDS} PARENT_SCOPE)
  set(${ARG_OUT_RPM_REQUIRES} ${rpm} ${ARG_RPM_REQUIRES} PARENT_SCOPE)
endfunction()

# The debug package's documentation is the package's, on which it depends (the .deb only): a
# link in <COMPONENT>-debug, whose path OUT_DEB_ONLY gives.
function(_applauncher_debug_doc)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;STAGE;COMPONENT;OUT_DEB_ONLY" "")
  file(MAKE_DIRECTORY "${ARG_STAGE}/debug-doc")
  file(REMOVE "${ARG_STAGE}/debug-doc/${ARG_NAME}-dbgsym")
  file(CREATE_LINK "${ARG_NAME}" "${ARG_STAGE}/debug-doc/${ARG_NAME}-dbgsym" SYMBOLIC)
  install(FILES "${ARG_STAGE}/debug-doc/${ARG_NAME}-dbgsym" DESTINATION usr/share/doc
          COMPONENT ${ARG_COMPONENT}-debug)
  set(${ARG_OUT_DEB_ONLY} usr/share/doc/${ARG_NAME}-dbgsym PARENT_SCOPE)
endfunction()

# CPack: the package from COMPONENT, its debug package from <COMPONENT>-debug, both installed
# from the root of the file system, then include(CPack). Every value is written to CPack's
# configuration as it is, and escaped for rpm's spec file. The keywords are the package's
# fields, and
#
#   STAGE               the package's directory in the build tree (rpm-changelog)
#   EPOCH               the newest changelog entry's time
#   DOC_DIR             the package's documentation directory, relative to the root
#   RPM_DIRS            system directories the .rpm must not own
#   LINKS, HARD_LINKS   "<link>|<target>" pairs, relative to the root (ApplauncherPreBuild.cmake)
#   DEB_ONLY            paths, relative to the root, that only the .deb holds
#   SETTINGS            "CPACK_<name>=<value>" items, set last; a name given again adds its
#                       value to the list
#   PRE_BUILD_SCRIPTS   the scripts cpack runs between staging and packing, in their order
function(_applauncher_cpack)
  cmake_parse_arguments(PARSE_ARGV 0 PKG ""
    "NAME;VERSION;RELEASE;SUMMARY;DESCRIPTION;MAINTAINER;LICENSE;HOMEPAGE;SECTION;GROUP;COMPONENT;STAGE;EPOCH;DOC_DIR"
    "DEB_DEPENDS;RPM_REQUIRES;RPM_DIRS;LINKS;HARD_LINKS;DEB_ONLY;SETTINGS;PRE_BUILD_SCRIPTS")
  set(component ${PKG_COMPONENT})
  set(CPACK_VERBATIM_VARIABLES ON)
  _applauncher_wrap(description "${PKG_DESCRIPTION}" 79)
  string(TOUPPER "${component}" main)
  string(TOUPPER "${component}-debug" debug)
  set(full_version "${PKG_VERSION}-${PKG_RELEASE}")
  set(CPACK_PACKAGE_NAME ${PKG_NAME})
  set(CPACK_PACKAGE_VERSION ${PKG_VERSION})
  set(CPACK_PACKAGE_CONTACT "${PKG_MAINTAINER}")
  set(CPACK_PACKAGE_VENDOR "${PKG_MAINTAINER}")
  set(CPACK_GENERATOR "DEB;RPM")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
  set(CPACK_COMPONENTS_ALL ${component} ${component}-debug)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_RPM_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  set(CPACK_APPLAUNCHER_COMPONENT ${component})
  set(CPACK_STRIP_FILES OFF)
  # The newest changelog entry's time stands for the build's when the builder sets none, as
  # dpkg-buildpackage does: the packages are then the same at every rebuild.
  set(CPACK_APPLAUNCHER_SOURCE_DATE_EPOCH ${PKG_EPOCH})

  # The debug packages, named as Debian's and Fedora's builds name theirs: the debug
  # information under /usr/lib/debug/.build-id/, for exactly this build of the package.
  set(CPACK_DEBIAN_${main}_PACKAGE_NAME ${PKG_NAME})
  set(CPACK_DEBIAN_${debug}_PACKAGE_NAME ${PKG_NAME}-dbgsym)
  set(CPACK_DEBIAN_${main}_DESCRIPTION "${PKG_SUMMARY}\n${description}")
  set(CPACK_DEBIAN_${debug}_DESCRIPTION "debug symbols for ${PKG_NAME}")
  set(CPACK_DEBIAN_${debug}_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_${debug}_PACKAGE_DEPENDS "${PKG_NAME} (= ${full_version})")
  set(CPACK_DEBIAN_${debug}_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_RPM_${main}_PACKAGE_NAME ${PKG_NAME})
  set(CPACK_RPM_${debug}_PACKAGE_NAME ${PKG_NAME}-debuginfo)
  set(CPACK_RPM_${debug}_PACKAGE_SUMMARY "Debug information for package ${PKG_NAME}")
  set(CPACK_RPM_${debug}_PACKAGE_DESCRIPTION
      "This package provides debug information for package ${PKG_NAME}.")
  set(CPACK_RPM_${debug}_PACKAGE_GROUP Development/Debug)
  set(CPACK_RPM_${debug}_PACKAGE_REQUIRES "${PKG_NAME} = ${full_version}")
  set(CPACK_RPM_${debug}_PACKAGE_AUTOREQ OFF)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${PKG_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PKG_MAINTAINER}")
  set(CPACK_DEBIAN_${main}_PACKAGE_SECTION ${PKG_SECTION})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # dpkg-shlibdeps adds the libraries the binaries link (libc6, libpython3.11, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  list(JOIN PKG_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  if(PKG_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PKG_HOMEPAGE}")
    _applauncher_rpm_escape(CPACK_RPM_PACKAGE_URL "${PKG_HOMEPAGE}")
  endif()

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE ${PKG_RELEASE})
  _applauncher_rpm_escape(CPACK_RPM_${main}_PACKAGE_SUMMARY "${PKG_SUMMARY}")
  # A description line that starts with % would start a section of the spec file even with its
  # % doubled: such a line is indented, which rpm shows as it is.
  _applauncher_rpm_escape(rpm_description "\n${description}")
  string(REPLACE "\n%" "\n %" rpm_description "${rpm_description}")
  string(SUBSTRING "${rpm_description}" 1 -1 CPACK_RPM_${main}_PACKAGE_DESCRIPTION)
  _applauncher_rpm_escape(CPACK_RPM_PACKAGE_LICENSE "${PKG_LICENSE}")
  _applauncher_rpm_escape(CPACK_RPM_${main}_PACKAGE_GROUP "${PKG_GROUP}")
  _applauncher_rpm_escape(CPACK_RPM_PACKAGE_VENDOR "${PKG_MAINTAINER}")
  list(JOIN PKG_RPM_REQUIRES ", " rpm_requires)
  _applauncher_rpm_escape(CPACK_RPM_PACKAGE_REQUIRES "${rpm_requires}")
  set(CPACK_RPM_CHANGELOG_FILE "${PKG_STAGE}/rpm-changelog")
  # The files are packed as the build made them: stripped, compressed and compiled already.
  # (rpmbuild's own steps would strip the debug package's files of their debug information.)
  set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)
  # The image's libraries are loaded by path and provide nothing to the rest of the system.
  set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
  # Installed where it was built for: the relative link into the image stays as it is.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
  # No /usr/lib/.build-id links: the package owns its image and its few files elsewhere. The
  # build time, the host and the files' times come from SOURCE_DATE_EPOCH, so that a rebuild
  # gives the same bytes.
  # A macro's body also takes a backslash as an escape.
  _applauncher_rpm_escape(packager "${PKG_MAINTAINER}")
  string(REPLACE "\\" "\\\\" packager "${packager}")
  # The application's own files (lib/app/) ask for nothing by themselves: rpm would read a Perl
  # script's "use Tool" as a need for perl(Tool), which its own module fulfils.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define __requires_exclude_from /lib/app/
%define packager ${packager}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_epoch 1
%define _buildhost reproducible")
  # Directories that belong to the system, not to this package.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${PKG_RPM_DIRS})
  # The copyright is the package's licence file (CPack adds the root that it packs for).
  set(CPACK_APPLAUNCHER_LICENSE_FILE ${PKG_DOC_DIR}/copyright)

  # Debian's changelog and lintian's overrides mean nothing to rpm: the .rpm has its own
  # %changelog.
  set(CPACK_APPLAUNCHER_DEB_ONLY ${PKG_DEB_ONLY} ${PKG_DOC_DIR}/changelog.Debian.gz
                                 usr/share/lintian)
  set(CPACK_APPLAUNCHER_LINKS ${PKG_LINKS})
  set(CPACK_APPLAUNCHER_HARD_LINKS ${PKG_HARD_LINKS})
  set(CPACK_PRE_BUILD_SCRIPTS ${PKG_PRE_BUILD_SCRIPTS})
  set(CPACK_PROJECT_CONFIG_FILE "${_APPLAUNCHER_KIT_DIR}/ApplauncherCPackProject.cmake")
  # Each .deb finished, so that its bytes depend on the package alone (ApplauncherPostBuild.cmake).
  set(CPACK_POST_BUILD_SCRIPTS "${_APPLAUNCHER_KIT_DIR}/ApplauncherPostBuild.cmake")
  set(CPACK_APPLAUNCHER_PYTHON "${APPLAUNCHER_PYTHON}")
  set(given "")
  foreach(setting IN LISTS PKG_SETTINGS)
    if(NOT setting MATCHES "^(CPACK_[A-Z0-9_]+)=(.*)$")
      message(FATAL_ERROR "_applauncher_cpack: SETTINGS ${setting} is no CPACK_<name>=<value>")
    endif()
    if(CMAKE_MATCH_1 IN_LIST given)
      list(APPEND ${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    else()
      list(APPEND given ${CMAKE_MATCH_1})
      set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()

  # cpack reads CPackConfig.cmake as CMake code under the old rules of policy CMP0053, which
  # expand @NAME@ in any value past the escaping CPack's writer makes: every value that comes from
  # the package's arguments goes instead into a file of its own, which
  # ApplauncherCPackProject.cmake reads back as it is.
  set(fields CPACK_PACKAGE_CONTACT CPACK_PACKAGE_VENDOR CPACK_DEBIAN_${main}_DESCRIPTION
             CPACK_DEBIAN_PACKAGE_MAINTAINER CPACK_DEBIAN_PACKAGE_DEPENDS
             CPACK_DEBIAN_PACKAGE_HOMEPAGE CPACK_RPM_PACKAGE_URL CPACK_RPM_${main}_PACKAGE_SUMMARY
             CPACK_RPM_${main}_PACKAGE_DESCRIPTION CPACK_RPM_PACKAGE_LICENSE
             CPACK_RPM_${main}_PACKAGE_GROUP CPACK_RPM_PACKAGE_VENDOR CPACK_RPM_PACKAGE_REQUIRES
             CPACK_RPM_SPEC_MORE_DEFINE CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
             CPACK_APPLAUNCHER_DEB_ONLY CPACK_APPLAUNCHER_LINKS CPACK_APPLAUNCHER_HARD_LINKS
             ${given})
  set(fields_dir "${PKG_STAGE}/cpack-fields")
  file(REMOVE_RECURSE "${fields_dir}")
  set(CPACK_APPLAUNCHER_FIELDS "")
  foreach(field IN LISTS fields)
    if(DEFINED ${field})
      file(WRITE "${fields_dir}/${field}" "${${field}}")
      list(APPEND CPACK_APPLAUNCHER_FIELDS ${field})
      unset(${field})
    endif()
  endforeach()
  set(CPACK_APPLAUNCHER_FIELDS_DIR "${fields_dir}")
  include(CPack)
endfunction()

# Stops unless the package's fields are sound: NAME, VERSION, RELEASE, MAINTAINER, SUMMARY,
# SECTION, HOMEPAGE (optional) and PREFIX.
function(_applauncher_check_fields)
  cmake_parse_arguments(PARSE_ARGV 0 PKG ""
                        "CALLER;NAME;VERSION;RELEASE;MAINTAINER;SUMMARY;SECTION;HOMEPAGE;PREFIX" "")
  set(caller "${PKG_CALLER}")
  if(NOT PKG_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
    message(FATAL_ERROR "${caller}: NAME ${PKG_NAME}: a package name is lower case letters, "
                        "digits, '+', '-' and '.'")
  endif()
  foreach(field VERSION RELEASE)
    if(NOT PKG_${field} MATCHES "^[0-9][A-Za-z0-9.+~]*$")
      message(FATAL_ERROR "${caller}: ${field} ${PKG_${field}}: a version starts with a digit and "
                          "holds letters, digits, '.', '+' and '~'")
    endif()
  endforeach()
  # dpkg and rpm sort letters after the end of a version: 1.0beta comes after 1.0, 1.0~beta
  # before it.
  string(TOLOWER "${PKG_VERSION}" version)
  if(version MATCHES "[0-9][._-]?(alpha|beta|pre|rc|dev)")
    string(REGEX REPLACE "([0-9])[._-]?(alpha|beta|pre|rc|dev)" "\\1~\\2" hint "${version}")
    message(FATAL_ERROR "${caller}: VERSION ${PKG_VERSION} sorts after the release it comes "
                        "before, for dpkg and rpm alike: mark the pre-release with ~, as in "
                        "${hint}")
  endif()
  if(NOT PKG_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "${caller}: MAINTAINER must read \"Name <address>\"")
  endif()
  string(LENGTH "${PKG_SUMMARY}" summary_length)
  if(summary_length GREATER 79 OR PKG_SUMMARY MATCHES "\\.$")
    message(FATAL_ERROR "${caller}: SUMMARY is one line of at most 79 characters without a full "
                        "stop")
  endif()
  if(PKG_SUMMARY MATCHES "^[a-z]")
    message(FATAL_ERROR "${caller}: SUMMARY \"${PKG_SUMMARY}\" starts with a small letter, which "
                        "rpmlint reports (summary-not-capitalized): start it with a capital")
  endif()
  if(NOT PKG_SECTION MATCHES "^[a-z][a-z0-9+/-]*$")
    message(FATAL_ERROR "${caller}: SECTION ${PKG_SECTION} is not a Debian section such as utils")
  endif()
  if(NOT "${PKG_HOMEPAGE}" STREQUAL "" AND NOT PKG_HOMEPAGE MATCHES "^https?://[^ ]+$")
    message(FATAL_ERROR "${caller}: HOMEPAGE ${PKG_HOMEPAGE} is not an http or https address")
  endif()
  if(NOT PKG_PREFIX MATCHES "^/[^/]" OR PKG_PREFIX MATCHES "(^|/)\\.\\.?(/|$)"
     OR NOT PKG_PREFIX MATCHES "^[A-Za-z0-9/._+-]+$")
    message(FATAL_ERROR "${caller}: PREFIX ${PKG_PREFIX} is not an absolute directory")
  endif()
endfunction()

function(applauncher_add_package)
  set(caller applauncher_add_package)
  get_property(previous GLOBAL PROPERTY _APPLAUNCHER_PACKAGE)
  if(previous)
    message(FATAL_ERROR "${caller}: this project already makes the package ${previous}; "
                        "CPack makes one package per project")
  endif()
  set(launcher_one_value ${_APPLAUNCHER_LAUNCHER_ONE_VALUE})
  list(REMOVE_ITEM launcher_one_value NAME)
  cmake_parse_arguments(PARSE_ARGV 0 PKG ""
                        "${_APPLAUNCHER_PACKAGE_ONE_VALUE};${launcher_one_value}"
                        "${_APPLAUNCHER_PACKAGE_MULTI_VALUE};${_APPLAUNCHER_LAUNCHER_MULTI_VALUE}")
  if(PKG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${PKG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required NAME VERSION SUMMARY DESCRIPTION MAINTAINER LICENSE COPYRIGHT CHANGELOG)
    if(NOT DEFINED PKG_${required} OR PKG_${required} STREQUAL "")
      message(FATAL_ERROR "${caller}: ${required} is required")
    endif()
  endforeach()

  # One-line fields: no line break or other control character can add a field or a scriptlet.
  foreach(field IN LISTS _APPLAUNCHER_PACKAGE_ONE_VALUE _APPLAUNCHER_PACKAGE_MULTI_VALUE)
    if(NOT field STREQUAL "DESCRIPTION")
      foreach(value IN LISTS PKG_${field})
        _applauncher_check_line("${caller}" "${field}" "${value}")
      endforeach()
    endif()
  endforeach()
  # The description's lines may break anywhere; other control characters have no place in it.
  string(ASCII 1 2 3 4 5 6 7 8 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127
               controls)
  if(PKG_DESCRIPTION MATCHES "[${controls}]")
    message(FATAL_ERROR "${caller}: DESCRIPTION holds a control character other than line "
                        "breaks and tabs")
  endif()

  set(default_RELEASE 1)
  set(default_PREFIX /opt/${PKG_NAME})
  set(default_SECTION misc)
  set(default_GROUP Applications/System)
  set(default_LAUNCHER ${PKG_NAME})
  foreach(option RELEASE PREFIX SECTION GROUP LAUNCHER)
    if(NOT DEFINED PKG_${option})
      set(PKG_${option} ${default_${option}})
    endif()
  endforeach()
  _applauncher_check_fields(CALLER ${caller} NAME "${PKG_NAME}" VERSION "${PKG_VERSION}"
    RELEASE "${PKG_RELEASE}" MAINTAINER "${PKG_MAINTAINER}" SUMMARY "${PKG_SUMMARY}"
    SECTION "${PKG_SECTION}" HOMEPAGE "${PKG_HOMEPAGE}" PREFIX "${PKG_PREFIX}")
  string(REGEX REPLACE "/+$" "" PKG_PREFIX "${PKG_PREFIX}")
  string(REGEX REPLACE "^/+" "" prefix_rel "${PKG_PREFIX}")
  foreach(file COPYRIGHT CHANGELOG)
    get_filename_component(PKG_${file} "${PKG_${file}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${PKG_${file}}" OR IS_DIRECTORY "${PKG_${file}}")
      message(FATAL_ERROR "${caller}: ${file} ${PKG_${file}} is not a file")
    endif()
  endforeach()

  # The package's own launcher, when it names one; the launcher arguments belong to it.
  set(package_paths "")
  if(DEFINED PKG_CONFIG)
    _applauncher_record_launcher(CALLER ${caller} NAME "${PKG_LAUNCHER}"
      CONFIG "${PKG_CONFIG}" RUNTIME "${PKG_RUNTIME}" COMMAND "${PKG_COMMAND}"
      MANPAGE "${PKG_MANPAGE}" DESKTOP_ENTRY "${PKG_DESKTOP_ENTRY}" ICON "${PKG_ICON}"
      ICON_SIZE "${PKG_ICON_SIZE}" OWNER_QUERY "${PKG_OWNER_QUERY}" FILES ${PKG_FILES}
      DIRECTORIES ${PKG_DIRECTORIES})
  else()
    # Without a launcher of its own, FILES and DIRECTORIES are the package's, for every launcher.
    _applauncher_resolve_paths(CALLER ${caller} FIELD FILES PATHS ${PKG_FILES}
                               OUT_PATHS files)
    _applauncher_resolve_paths(CALLER ${caller} FIELD DIRECTORIES PATHS ${PKG_DIRECTORIES}
                               OUT_PATHS directories)
    set(package_paths ${files} ${directories})
    foreach(keyword IN LISTS launcher_one_value)
      if(PKG_${keyword})
        message(FATAL_ERROR "${caller}: ${keyword} belongs to a launcher: give the package's "
                            "launcher its CONFIG, or give ${keyword} to applauncher_add_launcher")
      endif()
    endforeach()
  endif()
  get_property(launchers GLOBAL PROPERTY _APPLAUNCHER_LAUNCHERS)
  if(NOT launchers)
    message(FATAL_ERROR "${caller}: the package has no launcher: give CONFIG, or call "
                        "applauncher_add_launcher first")
  endif()
  set_property(GLOBAL PROPERTY _APPLAUNCHER_PACKAGE ${PKG_NAME})

  _applauncher_read_changelog(FILE "${PKG_CHANGELOG}" NAME "${PKG_NAME}" OUT_RPM rpm_changelog
                              OUT_VERSION changelog_version OUT_EPOCH changelog_epoch
                              OUT_ENTRIES changelog_entries)
  if(NOT changelog_version STREQUAL "${PKG_VERSION}-${PKG_RELEASE}")
    message(FATAL_ERROR "${caller}: the newest entry of CHANGELOG is for ${changelog_version}, "
                        "the package is ${PKG_VERSION}-${PKG_RELEASE}: add its entry")
  endif()

  find_program(APPLAUNCHER_OBJCOPY NAMES objcopy REQUIRED)
  find_program(APPLAUNCHER_READELF NAMES readelf REQUIRED)
  find_program(APPLAUNCHER_GZIP NAMES gzip REQUIRED)

  set(component ${PKG_NAME})
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/applauncher-${PKG_NAME}")
  set(image_dir "${stage}/image")
  set(image_stamp "${stage}/image.stamp")
  set(doc_rel usr/share/doc/${PKG_NAME})

  _applauncher_lay_out_launchers(CALLER ${caller} STAGE "${stage}" COMPONENT ${component}
    PREFIX "${PKG_PREFIX}" LAUNCHERS ${launchers} PATHS ${package_paths}
    OUT_MANIFEST manifest OUT_BUILT built OUT_PROGRAMS programs OUT_HARD_LINKS hard_links
    OUT_LINKS links OUT_RPM_DIRS rpm_dirs OUT_PAGED_COMMANDS paged_commands
    OUT_CONFIGS launcher_configs OUT_RUNTIMES launcher_runtimes OUT_MODULES modules)
  set(rpm_dirs /opt ${rpm_dirs})
  list(REMOVE_DUPLICATES rpm_dirs)
  # The interpreter that compiles the image's modules: the Python runtime's.
  set(python "")
  if("python" IN_LIST launcher_runtimes)
    set(python "${APPLAUNCHER_PYTHON}")
  endif()

  # What a runtime adds to the image (_applauncher_runtime_<runtime>_image, when its file has one).
  _applauncher_runtime_images(NAME ${PKG_NAME} STAGE "${stage}" PREFIX "${PKG_PREFIX}"
    RUNTIMES ${launcher_runtimes} MANIFEST ${manifest} OUT_MANIFEST manifest
    OUT_PROGRAMS runtime_programs OUT_LINTIAN runtime_overrides OUT_RPMLINT runtime_rpmlint)
  list(APPEND programs ${runtime_programs})

  _applauncher_stage_image(NAME ${PKG_NAME} STAGE "${stage}" IMAGE_DIR "${image_dir}"
    STAMP "${image_stamp}" PREFIX "${PKG_PREFIX}" PYTHON "${python}" COMPONENT ${component}
    MANIFEST ${manifest} OUT_SOURCES image_sources)
  list(APPEND built "${image_stamp}")

  set(compiled OFF)  # whether the image holds byte code of its own
  if(python AND modules)
    set(compiled ON)
  endif()

  # Each launcher that asks for its owner is bound to the package it is packed into.
  _applauncher_bind_launchers(NAME ${PKG_NAME} IMAGE "${prefix_rel}" LAUNCHERS ${launchers}
    OUT_CPACK_SETTINGS cpack_settings OUT_PRE_BUILD_SCRIPTS cpack_scripts)
  list(APPEND cpack_scripts "${_APPLAUNCHER_KIT_DIR}/ApplauncherPreBuild.cmake")

  # The interpreter an image carries serves its first launcher's runtime; the packages then
  # need no interpreter of the system's.
  set(more_copyright "")
  set(more_overrides "")
  set(system_runtimes ${launcher_runtimes})
  set(bundled "")
  foreach(runtime IN ITEMS python node)
    string(TOUPPER "BUNDLE_${runtime}" keyword)
    if(PKG_${keyword} OR keyword IN_LIST PKG_KEYWORDS_MISSING_VALUES)
      if(bundled)
        message(FATAL_ERROR "${caller}: an image carries one interpreter: BUNDLE_PYTHON or "
                            "BUNDLE_NODE, not both")
      endif()
      set(bundled ${runtime})
    endif()
  endforeach()
  if(bundled)
    list(GET launchers 0 first_launcher)
    list(GET launcher_runtimes 0 first_runtime)
    _applauncher_target_file(runtime_file applauncher::runtime-${first_runtime})
    get_property(owner_query GLOBAL PROPERTY _APPLAUNCHER_LAUNCHER_${first_launcher}_OWNER_QUERY)
    if(owner_query)
      _applauncher_target_file(launcher_file applauncher::launcher)
    else()
      _applauncher_target_file(launcher_file applauncher::launcher-no-owner-query)
    endif()
    string(TOUPPER "BUNDLE_${bundled}" keyword)
    cmake_language(CALL _applauncher_bundle_${bundled}
      NAME ${PKG_NAME} COMPONENT ${component} STAGE "${stage}" PREFIX "${prefix_rel}"
      LAUNCHER ${first_launcher} RUNTIME ${first_runtime}
      LAUNCHER_FILE "${launcher_file}" RUNTIME_FILE "${runtime_file}"
      CONFIGS ${launcher_configs} RUNTIMES ${launcher_runtimes}
      IMAGE "${image_dir}" IMAGE_STAMP "${image_stamp}" IMAGE_MANIFEST "${stage}/image.manifest"
      OWN_MODULES ${compiled} DEB_DEPENDS ${PKG_DEB_DEPENDS} RPM_REQUIRES ${PKG_RPM_REQUIRES}
      OUT_COPYRIGHT more_copyright OUT_LINTIAN more_overrides
      OUT_CPACK_SCRIPT bundle_script OUT_CPACK_INFO bundle_info
      BUNDLE ${PKG_${keyword}})
    list(APPEND cpack_scripts "${bundle_script}")
    list(APPEND cpack_settings "CPACK_APPLAUNCHER_BUNDLE_INFO=${bundle_info}")
    list(REMOVE_ITEM system_runtimes ${bundled})
  endif()
  _applauncher_dependencies(RUNTIMES ${system_runtimes} DEB_DEPENDS ${PKG_DEB_DEPENDS}
    RPM_REQUIRES ${PKG_RPM_REQUIRES} OUT_DEB_DEPENDS deb_depends OUT_RPM_REQUIRES rpm_requires)

  _applauncher_copyright(STAGE "${stage}" COMPONENT ${component} PREFIX "${PKG_PREFIX}"
    DOC_DIR ${doc_rel} COPYRIGHT "${PKG_COPYRIGHT}" FILES ${programs} MORE "${more_copyright}")
  # The changelog the project keeps, Debian's format for the .deb, rpm's for the .rpm.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PKG_CHANGELOG}")
  _applauncher_write("${stage}/rpm-changelog" "${rpm_changelog}")
  _applauncher_gzip("${PKG_CHANGELOG}" "${stage}/doc/gz/changelog.Debian.gz")
  list(APPEND built "${stage}/doc/gz/changelog.Debian.gz")
  install(FILES "${stage}/doc/gz/changelog.Debian.gz" DESTINATION ${doc_rel} COMPONENT ${component})
  _applauncher_lintian_overrides(NAME ${PKG_NAME} STAGE "${stage}" COMPONENT ${component}
    PREFIX "${PKG_PREFIX}" MODULES ${compiled} ENTRIES ${changelog_entries}
    MORE "${more_overrides}${runtime_overrides}")
  _applauncher_rpmlint(STAGE "${stage}" PAGED_COMMANDS ${paged_commands} MORE "${runtime_rpmlint}")
  _applauncher_debug_doc(NAME ${PKG_NAME} STAGE "${stage}" COMPONENT ${component}
                         OUT_DEB_ONLY deb_only)

  add_custom_target(applauncher-${PKG_NAME} ALL DEPENDS ${built})
  _applauncher_check_image(COMPONENT ${component} IMAGE ${prefix_rel} LAUNCHERS ${launchers}
    CONFIGS ${launcher_configs} RUNTIMES ${launcher_runtimes} FILES ${image_sources})

  _applauncher_cpack(NAME ${PKG_NAME} VERSION ${PKG_VERSION} RELEASE ${PKG_RELEASE}
    SUMMARY "${PKG_SUMMARY}" DESCRIPTION "${PKG_DESCRIPTION}" MAINTAINER "${PKG_MAINTAINER}"
    LICENSE "${PKG_LICENSE}" HOMEPAGE "${PKG_HOMEPAGE}" SECTION "${PKG_SECTION}"
    GROUP "${PKG_GROUP}" COMPONENT ${component} STAGE "${stage}" EPOCH ${changelog_epoch}
    DOC_DIR ${doc_rel} DEB_DEPENDS ${deb_depends} RPM_REQUIRES ${rpm_requires}
    RPM_DIRS ${rpm_dirs} LINKS ${links} HARD_LINKS ${hard_links} DEB_ONLY ${deb_only}
    SETTINGS ${cpack_settings} PRE_BUILD_SCRIPTS ${cpack_scripts})
endfunction()
