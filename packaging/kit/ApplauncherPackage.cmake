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
#     [LAUNCHER <name>] [CONFIG <file.toml>] [<any applauncher_add_launcher argument but NAME>])
#
# applauncher_add_package takes every launcher added before it; with CONFIG it adds one more,
# named LAUNCHER (default: the package's NAME). Every argument is data: the packages get each
# value as it was given, or the call stops with a message naming the argument.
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
# Extensions. A file of the kit that adds a feature registers a function, and the keywords that
# the function reads, with
#
#   applauncher_register_hook(LAUNCHER|PACKAGE|CPACK <function>
#                             [OPTIONS <keyword>...] [ONE_VALUE <keyword>...]
#                             [MULTI_VALUE <keyword>...])
#
# The keywords are then accepted by applauncher_add_launcher (LAUNCHER) or by
# applauncher_add_package (PACKAGE and CPACK, and LAUNCHER ones for its own launcher). A LAUNCHER
# hook is called once for each launcher once its files are laid out, a PACKAGE hook once after
# every launcher and before the image and the packages are set up, a CPACK hook once CPack's
# settings are made, just before CPack is included. A hook reads, and may change with
# PARENT_SCOPE:
#
#   PKG_<keyword>       the package's arguments (PKG_NAME, PKG_PREFIX, PKG_DEB_DEPENDS, ...)
#   L_<keyword>         the launcher's arguments (LAUNCHER hooks: L_NAME, L_CONFIG, L_RUNTIME, ...)
#   launchers           the launchers' names
#   launcher_configs, launcher_runtimes   their configurations and runtimes, in the same order
#   component           the install component of the package's files
#   stage               the package's directory in the build tree, for the hook's own files
#   image_dir           where the build lays out the image, as it will lie under PKG_PREFIX
#   prefix_rel          PKG_PREFIX without its leading "/", for install destinations
#   manifest            the image's files: "<kind>\t<path in the image>\t<source>" lines
#                       (kinds: program, file, directory), laid out at build time
#   built               files the build makes: a hook's own outputs are appended here
#   image_stamp         made once the image is laid out (PACKAGE hooks): depend on it to read
#                       the image at build time
#   python              the interpreter that compiles the modules, "" for none
#   copyright_files     the image's files the kit's copyright stanza covers
#   rpm_dirs            system directories the .rpm must not own
#   CPACK_*             CPack's settings (CPACK hooks)

set(_APPLAUNCHER_KIT_DIR "${CMAKE_CURRENT_LIST_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherImageCheck.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherBundlePython.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherRuntimePerl.cmake")

set(_APPLAUNCHER_LAUNCHER_ONE_VALUE
    NAME CONFIG RUNTIME COMMAND MANPAGE DESKTOP_ENTRY ICON ICON_SIZE OWNER_QUERY)
set(_APPLAUNCHER_LAUNCHER_MULTI_VALUE FILES DIRECTORIES)
set(_APPLAUNCHER_PACKAGE_ONE_VALUE
    NAME VERSION RELEASE SUMMARY DESCRIPTION MAINTAINER LICENSE COPYRIGHT CHANGELOG HOMEPAGE
    PREFIX SECTION GROUP LAUNCHER)
set(_APPLAUNCHER_PACKAGE_MULTI_VALUE DEB_DEPENDS RPM_REQUIRES BUNDLE_PYTHON)

# The default of OWNER_QUERY, so that one project can be built for package managers and, with
# -DAPPLAUNCHER_OWNER_QUERY=OFF, for images that none installs.
option(APPLAUNCHER_OWNER_QUERY "Launchers query rpm and dpkg for their owning package" ON)

function(applauncher_register_hook kind hook)
  cmake_parse_arguments(PARSE_ARGV 2 HOOK "" "" "OPTIONS;ONE_VALUE;MULTI_VALUE")
  if(NOT kind MATCHES "^(LAUNCHER|PACKAGE|CPACK)$" OR HOOK_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "applauncher_register_hook(LAUNCHER|PACKAGE|CPACK <function> "
                        "[OPTIONS ...] [ONE_VALUE ...] [MULTI_VALUE ...])")
  endif()
  if(NOT COMMAND "${hook}")
    message(FATAL_ERROR "applauncher_register_hook: ${hook} is no function")
  endif()
  set_property(GLOBAL APPEND PROPERTY _APPLAUNCHER_${kind}_HOOKS "${hook}")
  if(kind STREQUAL "CPACK")
    set(kind PACKAGE)
  endif()
  foreach(group OPTIONS ONE_VALUE MULTI_VALUE)
    set_property(GLOBAL APPEND PROPERTY _APPLAUNCHER_${kind}_${group} ${HOOK_${group}})
  endforeach()
endfunction()

# The keywords of `kind` (LAUNCHER or PACKAGE), the kit's and the hooks', in
# <out>_OPTIONS, <out>_ONE_VALUE and <out>_MULTI_VALUE.
function(_applauncher_keywords out kind)
  get_property(options GLOBAL PROPERTY _APPLAUNCHER_${kind}_OPTIONS)
  get_property(one GLOBAL PROPERTY _APPLAUNCHER_${kind}_ONE_VALUE)
  get_property(multi GLOBAL PROPERTY _APPLAUNCHER_${kind}_MULTI_VALUE)
  set(${out}_OPTIONS ${options} PARENT_SCOPE)
  set(${out}_ONE_VALUE ${_APPLAUNCHER_${kind}_ONE_VALUE} ${one} PARENT_SCOPE)
  set(${out}_MULTI_VALUE ${_APPLAUNCHER_${kind}_MULTI_VALUE} ${multi} PARENT_SCOPE)
endfunction()

# Calls the hooks of `kind` in the caller's scope, so that what they set with PARENT_SCOPE
# lands there.
macro(_applauncher_call_hooks kind)
  get_property(_applauncher_hooks GLOBAL PROPERTY _APPLAUNCHER_${kind}_HOOKS)
  foreach(_applauncher_hook IN LISTS _applauncher_hooks)
    cmake_language(CALL "${_applauncher_hook}")
  endforeach()
endmacro()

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
# starting with a dot or a dash.
function(_applauncher_check_file_name caller what name)
  _applauncher_check_line("${caller}" "${what}" "${name}")
  if(NOT name MATCHES "^[A-Za-z0-9_][A-Za-z0-9._+@=,~-]*$")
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

# <var>_<field> of the caller as absolute paths, each an existing file (a directory for
# DIRECTORIES) whose name, and every name inside, the packages can hold.
function(_applauncher_resolve_paths caller var field)
  set(absolute "")
  foreach(path IN LISTS ${var}_${field})
    _applauncher_check_line("${caller}" "${field}" "${path}")
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(file_name "${path}" NAME)
    _applauncher_check_file_name("${caller}" "${field}" "${file_name}")
    if(field STREQUAL "DIRECTORIES")
      if(NOT IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${caller}: DIRECTORIES ${path} is not a directory")
      endif()
      # Every file in it is a file of the packages; hidden files and byte code stay behind.
      file(GLOB_RECURSE inside LIST_DIRECTORIES true RELATIVE "${path}" "${path}/*")
      foreach(entry IN LISTS inside)
        if(entry MATCHES "(^|/)(\\.|__pycache__(/|$))|\\.py[co]$")
          continue()
        endif()
        get_filename_component(entry_name "${entry}" NAME)
        _applauncher_check_file_name("${caller}" "a file in DIRECTORIES ${path}:" "${entry_name}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}/${entry}")
      endforeach()
    elseif(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(FATAL_ERROR "${caller}: ${field} ${path} is not a file")
    endif()
    list(APPEND absolute "${path}")
  endforeach()
  set(${var}_${field} "${absolute}" PARENT_SCOPE)
endfunction()

# Records one launcher from the variables <var>_<keyword> of the caller, after checking them:
# applauncher_add_launcher's arguments, or applauncher_add_package's for its own launcher.
function(_applauncher_record_launcher caller var name)
  _applauncher_keywords(kw LAUNCHER)
  _applauncher_check_file_name("${caller}" "the launcher's name" "${name}")
  get_property(known GLOBAL PROPERTY _APPLAUNCHER_LAUNCHERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "${caller}: the package already has a launcher ${name}")
  endif()
  set(${var}_NAME "${name}")
  if(NOT DEFINED ${var}_CONFIG OR ${var}_CONFIG STREQUAL "")
    message(FATAL_ERROR "${caller}: the launcher ${name} needs its CONFIG")
  endif()
  if(NOT DEFINED ${var}_RUNTIME)
    set(${var}_RUNTIME python)
  endif()
  if(NOT DEFINED ${var}_OWNER_QUERY)
    set(${var}_OWNER_QUERY ${APPLAUNCHER_OWNER_QUERY})
  endif()
  foreach(field RUNTIME COMMAND ICON_SIZE OWNER_QUERY)
    _applauncher_check_line("${caller}" "${field}" "${${var}_${field}}")
  endforeach()
  if(NOT ${var}_RUNTIME MATCHES "^[a-z0-9]+$")
    message(FATAL_ERROR "${caller}: RUNTIME ${${var}_RUNTIME}: a runtime is named in lower case "
                        "letters and digits")
  endif()
  if(NOT TARGET applauncher::runtime-${${var}_RUNTIME})
    message(FATAL_ERROR "${caller}: the kit has no runtime ${${var}_RUNTIME}")
  endif()
  if(DEFINED ${var}_COMMAND)
    _applauncher_check_file_name("${caller}" "COMMAND" "${${var}_COMMAND}")
  endif()

  foreach(field CONFIG MANPAGE DESKTOP_ENTRY ICON FILES DIRECTORIES)
    _applauncher_resolve_paths("${caller}" ${var} ${field})
  endforeach()
  list(LENGTH ${var}_CONFIG configs)
  if(NOT configs EQUAL 1)
    message(FATAL_ERROR "${caller}: the launcher ${name} has one CONFIG")
  endif()
  if(${var}_MANPAGE AND NOT ${var}_MANPAGE MATCHES "\\.[1-9][a-z]*$")
    message(FATAL_ERROR "${caller}: MANPAGE ${${var}_MANPAGE} has no section suffix such as .1")
  endif()
  if(${var}_DESKTOP_ENTRY AND NOT ${var}_DESKTOP_ENTRY MATCHES "\\.desktop$")
    message(FATAL_ERROR "${caller}: DESKTOP_ENTRY ${${var}_DESKTOP_ENTRY} does not end in .desktop")
  endif()
  if(${var}_ICON)
    if(${var}_ICON MATCHES "\\.png$")
      if(NOT ${var}_ICON_SIZE MATCHES "^[1-9][0-9]*x[1-9][0-9]*$")
        message(FATAL_ERROR "${caller}: a PNG ICON needs ICON_SIZE (such as 48x48)")
      endif()
    elseif(${var}_ICON MATCHES "\\.svg$")
      set(${var}_ICON_SIZE scalable)
    else()
      message(FATAL_ERROR "${caller}: ICON ${${var}_ICON} is neither .svg nor .png")
    endif()
  endif()

  set_property(GLOBAL APPEND PROPERTY _APPLAUNCHER_LAUNCHERS "${name}")
  foreach(keyword IN LISTS kw_OPTIONS kw_ONE_VALUE kw_MULTI_VALUE)
    set_property(GLOBAL PROPERTY _APPLAUNCHER_LAUNCHER_${name}_${keyword} "${${var}_${keyword}}")
  endforeach()
endfunction()

function(applauncher_add_launcher)
  get_property(package GLOBAL PROPERTY _APPLAUNCHER_PACKAGE)
  if(package)
    message(FATAL_ERROR "applauncher_add_launcher: call it before applauncher_add_package")
  endif()
  _applauncher_keywords(kw LAUNCHER)
  cmake_parse_arguments(PARSE_ARGV 0 L "${kw_OPTIONS}" "${kw_ONE_VALUE}" "${kw_MULTI_VALUE}")
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "applauncher_add_launcher: unknown arguments: ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED L_NAME)
    message(FATAL_ERROR "applauncher_add_launcher: NAME is required")
  endif()
  _applauncher_record_launcher(applauncher_add_launcher L "${L_NAME}")
endfunction()

# Reads the changelog in Debian's format: its entries, newest first, for the .deb as they are
# and for the .rpm's %changelog. Sets <out>_RPM (the %changelog's text, rpm-escaped),
# <out>_VERSION (the newest entry's version), <out>_EPOCH (its time, in seconds since 1970) and
# <out>_ENTRIES (how many there are).
function(_applauncher_read_changelog out file name)
  set(caller "applauncher_add_package: CHANGELOG ${file}")
  file(READ "${file}" text)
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
      if(NOT CMAKE_MATCH_1 STREQUAL name)
        message(FATAL_ERROR "${caller}, line ${number}: the entry is for ${CMAKE_MATCH_1}, "
                            "not ${name}")
      endif()
      if(entry)
        message(FATAL_ERROR "${caller}, line ${number}: the entry above has no trailer line")
      endif()
      set(entry "${CMAKE_MATCH_2}")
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
                        "${author} - ${entry}\n${items}\n")
      math(EXPR entries "${entries} + 1")
      if(newest_version STREQUAL "")
        # Seconds since 1970 from the civil date (days from the proleptic Gregorian calendar).
        list(FIND months "${CMAKE_MATCH_3}" month)
        math(EXPR month "${month} + 1")
        set(year ${CMAKE_MATCH_4})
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
        math(EXPR doy "(153 * ${mp} + 2) / 5 + ${CMAKE_MATCH_2} - 1")
        math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
        math(EXPR days "${era} * 146097 + ${doe} - 719468")
        string(SUBSTRING "${CMAKE_MATCH_8}" 0 1 sign)
        string(SUBSTRING "${CMAKE_MATCH_8}" 1 2 zone_hours)
        string(SUBSTRING "${CMAKE_MATCH_8}" 3 2 zone_minutes)
        math(EXPR offset "${sign}1 * ((1${zone_hours} - 100) * 3600 + (1${zone_minutes} - 100) * 60)")
        math(EXPR newest_epoch "${days} * 86400 + (1${CMAKE_MATCH_5} - 100) * 3600 + (1${CMAKE_MATCH_6} - 100) * 60 + 1${CMAKE_MATCH_7} - 100 - ${offset}")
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
  set(${out}_RPM "${rpm}\n" PARENT_SCOPE)
  set(${out}_VERSION "${newest_version}" PARENT_SCOPE)
  set(${out}_EPOCH "${newest_epoch}" PARENT_SCOPE)
  set(${out}_ENTRIES ${entries} PARENT_SCOPE)
endfunction()

# In applauncher_add_package: `paths` (files and directories) into the image's lib/app/, and
# `config` as lib/app/<launcher>.toml. A path given twice lands once; two paths of one name stop
# the configure.
macro(_applauncher_lay_out_files config launcher)
  foreach(path IN ITEMS "${config}" ${ARGN})
    if(path STREQUAL "")
      continue()
    elseif(path STREQUAL "${config}")
      set(rel "lib/app/${launcher}.toml")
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
    list(FIND image_paths "${rel}|${path}" same)
    if(same LESS 0)
      foreach(other IN LISTS image_paths)
        if(other MATCHES "^([^|]*)\\|(.*)$" AND CMAKE_MATCH_1 STREQUAL rel)
          message(FATAL_ERROR "${caller}: ${path} and ${CMAKE_MATCH_2} would both be "
                              "${PKG_PREFIX}/${rel}")
        endif()
      endforeach()
      list(APPEND image_paths "${rel}|${path}")
      list(APPEND manifest "${kind}${tab}${rel}${tab}${path}")
      if(kind STREQUAL "directory")
        file(GLOB_RECURSE sources "${path}/*.py")
        if(sources)
          set(modules ON)
        endif()
      elseif(path MATCHES "\\.py$")
        set(modules ON)
      endif()
    endif()
  endforeach()
endmacro()

function(applauncher_add_package)
  set(caller applauncher_add_package)
  get_property(previous GLOBAL PROPERTY _APPLAUNCHER_PACKAGE)
  if(previous)
    message(FATAL_ERROR "${caller}: this project already makes the package ${previous}; "
                        "CPack makes one package per project")
  endif()
  _applauncher_keywords(pkg PACKAGE)
  _applauncher_keywords(launcher LAUNCHER)
  list(REMOVE_ITEM launcher_ONE_VALUE NAME)
  cmake_parse_arguments(PARSE_ARGV 0 PKG "${pkg_OPTIONS};${launcher_OPTIONS}"
                        "${pkg_ONE_VALUE};${launcher_ONE_VALUE}"
                        "${pkg_MULTI_VALUE};${launcher_MULTI_VALUE}")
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

  if(NOT PKG_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
    message(FATAL_ERROR "${caller}: NAME ${PKG_NAME}: a package name is lower case letters, "
                        "digits, '+', '-' and '.'")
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
  foreach(field VERSION RELEASE)
    if(NOT PKG_${field} MATCHES "^[0-9][A-Za-z0-9.+~]*$")
      message(FATAL_ERROR "${caller}: ${field} ${PKG_${field}}: a version starts with a digit and "
                          "holds letters, digits, '.', '+' and '~'")
    endif()
  endforeach()
  if(NOT PKG_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "${caller}: MAINTAINER must read \"Name <address>\"")
  endif()
  string(LENGTH "${PKG_SUMMARY}" summary_length)
  if(summary_length GREATER 79 OR PKG_SUMMARY MATCHES "\\.$")
    message(FATAL_ERROR "${caller}: SUMMARY is one line of at most 79 characters without a full "
                        "stop")
  endif()
  if(NOT PKG_SECTION MATCHES "^[a-z][a-z0-9+/-]*$")
    message(FATAL_ERROR "${caller}: SECTION ${PKG_SECTION} is not a Debian section such as utils")
  endif()
  if(DEFINED PKG_HOMEPAGE AND NOT PKG_HOMEPAGE MATCHES "^https?://[^ ]+$")
    message(FATAL_ERROR "${caller}: HOMEPAGE ${PKG_HOMEPAGE} is not an http or https address")
  endif()
  if(NOT PKG_PREFIX MATCHES "^/[^/]" OR PKG_PREFIX MATCHES "(^|/)\\.\\.?(/|$)"
     OR NOT PKG_PREFIX MATCHES "^[A-Za-z0-9/._+-]+$")
    message(FATAL_ERROR "${caller}: PREFIX ${PKG_PREFIX} is not an absolute directory")
  endif()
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
    _applauncher_record_launcher("${caller}" PKG "${PKG_LAUNCHER}")
  else()
    # Without a launcher of its own, FILES and DIRECTORIES are the package's, for every launcher.
    _applauncher_resolve_paths("${caller}" PKG FILES)
    _applauncher_resolve_paths("${caller}" PKG DIRECTORIES)
    set(package_paths ${PKG_FILES} ${PKG_DIRECTORIES})
    foreach(keyword IN LISTS launcher_OPTIONS launcher_ONE_VALUE launcher_MULTI_VALUE)
      if(keyword MATCHES "^(FILES|DIRECTORIES)$")
        continue()
      endif()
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

  _applauncher_read_changelog(changelog "${PKG_CHANGELOG}" "${PKG_NAME}")
  if(NOT changelog_VERSION STREQUAL "${PKG_VERSION}-${PKG_RELEASE}")
    message(FATAL_ERROR "${caller}: the newest entry of CHANGELOG is for ${changelog_VERSION}, "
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
  set(built "")
  set(manifest "")
  set(python "")
  set(copyright_files "")
  set(rpm_dirs /opt)
  set(CPACK_APPLAUNCHER_DEB_ONLY "")
  set(links "")
  set(paged_commands "")
  set(launcher_configs "")
  set(launcher_runtimes "")
  set(hard_links "")
  set(modules OFF)  # whether the image holds Python modules
  set(stripped "")
  set(installed "")  # each "<path outside the image>|<launcher>", for the clashes between them
  set(image_paths "")  # each "<path in lib/app>|<source>"
  set(tab "\t")
  _applauncher_lay_out_files("" "" ${package_paths})
  foreach(launcher IN LISTS launchers)
    foreach(keyword IN LISTS launcher_OPTIONS launcher_ONE_VALUE launcher_MULTI_VALUE ITEMS NAME)
      get_property(L_${keyword} GLOBAL PROPERTY _APPLAUNCHER_LAUNCHER_${launcher}_${keyword})
    endforeach()
    list(APPEND launcher_configs "${L_CONFIG}")
    list(APPEND launcher_runtimes "${L_RUNTIME}")

    # The kit's binaries, each stripped once, under the names the image gives them.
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
        _applauncher_target_file(source "${target}")
        _applauncher_build_id(build_id "${source}")
        string(SUBSTRING "${build_id}" 0 2 id_dir)
        string(SUBSTRING "${build_id}" 2 -1 id_file)
        set(debug "${stage}/debug/${tag}/${id_file}.debug")
        add_custom_command(OUTPUT "${stage}/strip/${tag}" "${debug}"
          COMMAND ${CMAKE_COMMAND} "-DSOURCE=${source}" "-DOUTPUT=${stage}/strip/${tag}"
                  "-DDEBUG=${debug}" -DKIND=${kind} "-DOBJCOPY=${APPLAUNCHER_OBJCOPY}"
                  -P "${_APPLAUNCHER_KIT_DIR}/ApplauncherStrip.cmake"
          DEPENDS "${source}" "${_APPLAUNCHER_KIT_DIR}/ApplauncherStrip.cmake"
          COMMENT "Stripping ${target}"
          VERBATIM)
        list(APPEND built "${stage}/strip/${tag}" "${debug}")
        install(FILES "${debug}" DESTINATION usr/lib/debug/.build-id/${id_dir}
                COMPONENT ${component}-debug)
        list(APPEND rpm_dirs /usr/lib/debug /usr/lib/debug/.build-id
                             /usr/lib/debug/.build-id/${id_dir})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
      endif()
      if(NOT "${rel}" IN_LIST copyright_files)
        list(APPEND manifest "program${tab}${rel}${tab}${stage}/strip/${tag}")
        list(APPEND copyright_files "${rel}")
        # The launchers of one binary are one file under several names in the packages.
        if(DEFINED first_${tag})
          list(APPEND hard_links "${prefix_rel}/${rel}|${prefix_rel}/${first_${tag}}")
        else()
          set(first_${tag} "${rel}")
        endif()
      endif()
    endforeach()
    if(L_RUNTIME STREQUAL "python")
      set(python "${APPLAUNCHER_PYTHON}")
    endif()

    # The configuration and the application's files, in lib/app/.
    _applauncher_lay_out_files("${L_CONFIG}" "${launcher}" ${L_FILES} ${L_DIRECTORIES})

    # What lies outside the image, each path for one launcher only.
    set(outside "")
    if(L_COMMAND)
      list(APPEND outside "usr/bin/${L_COMMAND}")
      # Relative, as rpm-based distributions want it and so that the link holds wherever the
      # tree is installed; the .deb makes it absolute (ApplauncherPreBuild.cmake).
      file(MAKE_DIRECTORY "${stage}/bin")
      file(REMOVE "${stage}/bin/${L_COMMAND}")
      file(CREATE_LINK "../../${prefix_rel}/bin/${launcher}" "${stage}/bin/${L_COMMAND}" SYMBOLIC)
      install(FILES "${stage}/bin/${L_COMMAND}" DESTINATION usr/bin COMPONENT ${component})
      list(APPEND links "usr/bin/${L_COMMAND}|${prefix_rel}/bin/${launcher}")
    endif()
    if(L_MANPAGE)
      get_filename_component(man_name "${L_MANPAGE}" NAME)
      string(REGEX MATCH "[1-9][a-z]*$" man_section "${man_name}")
      string(SUBSTRING "${man_section}" 0 1 man_section)
      list(APPEND outside "usr/share/man/man${man_section}/${man_name}.gz")
      _applauncher_gzip("${L_MANPAGE}" "${stage}/man/${man_name}.gz")
      list(APPEND built "${stage}/man/${man_name}.gz")
      install(FILES "${stage}/man/${man_name}.gz" DESTINATION usr/share/man/man${man_section}
              COMPONENT ${component})
      list(APPEND rpm_dirs /usr/share/man /usr/share/man/man${man_section})
      if(L_COMMAND)
        list(APPEND paged_commands "${L_COMMAND}")
      endif()
    endif()
    if(L_DESKTOP_ENTRY)
      get_filename_component(entry_name "${L_DESKTOP_ENTRY}" NAME)
      list(APPEND outside "usr/share/applications/${entry_name}")
      find_program(APPLAUNCHER_DESKTOP_FILE_VALIDATE NAMES desktop-file-validate REQUIRED)
      add_custom_command(OUTPUT "${stage}/checked/${entry_name}"
        COMMAND "${APPLAUNCHER_DESKTOP_FILE_VALIDATE}" "${L_DESKTOP_ENTRY}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}/checked"
        COMMAND ${CMAKE_COMMAND} -E touch "${stage}/checked/${entry_name}"
        DEPENDS "${L_DESKTOP_ENTRY}"
        COMMENT "Checking the desktop entry ${entry_name}"
        VERBATIM)
      list(APPEND built "${stage}/checked/${entry_name}")
      install(FILES "${L_DESKTOP_ENTRY}" DESTINATION usr/share/applications COMPONENT ${component})
      list(APPEND rpm_dirs /usr/share/applications)
    endif()
    if(L_ICON)
      get_filename_component(icon_name "${L_ICON}" NAME)
      set(icon_dir usr/share/icons/hicolor/${L_ICON_SIZE}/apps)
      list(APPEND outside "${icon_dir}/${icon_name}")
      install(FILES "${L_ICON}" DESTINATION ${icon_dir} COMPONENT ${component})
      list(APPEND rpm_dirs /usr/share/icons /usr/share/icons/hicolor
                           /usr/share/icons/hicolor/${L_ICON_SIZE} /${icon_dir})
    endif()
    foreach(path IN LISTS outside)
      foreach(other IN LISTS installed)
        if(other MATCHES "^([^|]*)\\|(.*)$" AND CMAKE_MATCH_1 STREQUAL path)
          message(FATAL_ERROR "${caller}: the launchers ${CMAKE_MATCH_2} and ${launcher} both "
                              "install /${path}")
        endif()
      endforeach()
      list(APPEND installed "${path}|${launcher}")
    endforeach()

    _applauncher_call_hooks(LAUNCHER)
  endforeach()
  list(REMOVE_DUPLICATES rpm_dirs)

  _applauncher_call_hooks(PACKAGE)

  # The image, laid out at build time as it will be installed, then installed whole.
  set(manifest_text "")
  set(stage_depends "")
  foreach(entry IN LISTS manifest)
    string(APPEND manifest_text "${entry}\n")
    string(REPLACE "${tab}" ";" entry "${entry}")
    list(GET entry 0 kind)
    list(GET entry 2 source)
    if(kind STREQUAL "directory")
      file(GLOB_RECURSE inside "${source}/*")
      list(APPEND stage_depends ${inside})
    else()
      list(APPEND stage_depends "${source}")
    endif()
  endforeach()
  _applauncher_write("${stage}/image.manifest" "${manifest_text}")
  set(python_args "")
  if(python)
    set(python_args "-DPYTHON=${python}" "-DPREFIX=${PKG_PREFIX}")
  endif()
  add_custom_command(OUTPUT "${image_stamp}"
    COMMAND ${CMAKE_COMMAND} "-DMANIFEST=${stage}/image.manifest" "-DIMAGE=${image_dir}"
            "-DSTAMP=${image_stamp}" ${python_args}
            -P "${_APPLAUNCHER_KIT_DIR}/ApplauncherStage.cmake"
    DEPENDS ${stage_depends} "${stage}/image.manifest" "${_APPLAUNCHER_KIT_DIR}/ApplauncherStage.cmake"
    COMMENT "Laying out the image of ${PKG_NAME}"
    VERBATIM)
  list(APPEND built "${image_stamp}")
  install(DIRECTORY "${image_dir}/" DESTINATION "${prefix_rel}" USE_SOURCE_PERMISSIONS
          COMPONENT ${component})

  # The interpreter an image carries serves its first launcher's runtime.
  set(bundle_copyright "")
  set(bundle_overrides "")
  set(bundle_cpack_script "")
  if(PKG_BUNDLE_PYTHON OR "BUNDLE_PYTHON" IN_LIST PKG_KEYWORDS_MISSING_VALUES)
    list(GET launchers 0 bundle_launcher)
    list(GET launcher_runtimes 0 bundle_runtime)
    _applauncher_target_file(bundle_runtime_file applauncher::runtime-${bundle_runtime})
    get_property(owner_query GLOBAL PROPERTY _APPLAUNCHER_LAUNCHER_${bundle_launcher}_OWNER_QUERY)
    if(owner_query)
      _applauncher_target_file(bundle_launcher_file applauncher::launcher)
    else()
      _applauncher_target_file(bundle_launcher_file applauncher::launcher-no-owner-query)
    endif()
    set(own_modules OFF)
    if(python AND modules)
      set(own_modules ON)
    endif()
    _applauncher_bundle_python(NAME ${PKG_NAME} COMPONENT ${component} STAGE "${stage}"
      PREFIX ${prefix_rel} LAUNCHER ${bundle_launcher} RUNTIME ${bundle_runtime}
      LAUNCHER_FILE "${bundle_launcher_file}" RUNTIME_FILE "${bundle_runtime_file}"
      CONFIGS ${launcher_configs} RUNTIMES ${launcher_runtimes}
      IMAGE "${image_dir}" IMAGE_STAMP "${image_stamp}" IMAGE_MANIFEST "${stage}/image.manifest"
      OWN_MODULES ${own_modules} DEB_DEPENDS ${PKG_DEB_DEPENDS} RPM_REQUIRES ${PKG_RPM_REQUIRES}
      OUT_COPYRIGHT bundle_copyright OUT_LINTIAN bundle_overrides
      OUT_CPACK_SCRIPT bundle_cpack_script OUT_CPACK_INFO bundle_cpack_info
      BUNDLE ${PKG_BUNDLE_PYTHON})
  endif()

  # The copyright file: the application's, then the kit's stanza for the files it contributes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PKG_COPYRIGHT}" "${PKG_CHANGELOG}" "${_APPLAUNCHER_KIT_DIR}/kit-copyright"
               "${_APPLAUNCHER_KIT_DIR}/lintian-overrides")
  file(READ "${PKG_COPYRIGHT}" copyright)
  string(STRIP "${copyright}" copyright)
  list(SORT copyright_files)
  list(TRANSFORM copyright_files PREPEND "${prefix_rel}/")
  list(JOIN copyright_files "\n " APPLAUNCHER_FILES)
  file(READ "${_APPLAUNCHER_KIT_DIR}/kit-copyright" kit_copyright)
  string(REPLACE "@APPLAUNCHER_FILES@" "${APPLAUNCHER_FILES}" kit_copyright "${kit_copyright}")
  _applauncher_write("${stage}/doc/copyright" "${copyright}\n\n${kit_copyright}${bundle_copyright}")
  install(FILES "${stage}/doc/copyright" DESTINATION ${doc_rel} COMPONENT ${component})

  # The changelog the project keeps, Debian's format for the .deb, rpm's for the .rpm.
  _applauncher_write("${stage}/rpm-changelog" "${changelog_RPM}")
  _applauncher_gzip("${PKG_CHANGELOG}" "${stage}/doc/gz/changelog.Debian.gz")
  list(APPEND built "${stage}/doc/gz/changelog.Debian.gz")
  install(FILES "${stage}/doc/gz/changelog.Debian.gz" DESTINATION ${doc_rel} COMPONENT ${component})

  # lintian's overrides, each with its reason; the one for /opt only when the image lies there,
  # the one for byte code only when the image holds some, the one for the first upload only
  # while the changelog has one entry.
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
    if((NOT line MATCHES "dir-or-file-in-opt" OR PKG_PREFIX MATCHES "^/opt/")
       AND (NOT line MATCHES "python-pycache" OR (python AND modules))
       AND (NOT line MATCHES "initial-upload" OR changelog_ENTRIES EQUAL 1))
      string(APPEND overrides "${reason}${line}\n")
    endif()
    set(reason "")
  endforeach()
  _applauncher_write("${stage}/lintian/${PKG_NAME}" "${overrides}${bundle_overrides}")
  install(FILES "${stage}/lintian/${PKG_NAME}" DESTINATION usr/share/lintian/overrides
          COMPONENT ${component})

  # rpmlint's settings for this package: the kit's, and the commands that have their manual
  # page, which rpmlint 2.4 reports all the same.
  file(READ "${_APPLAUNCHER_KIT_DIR}/rpmlint.toml" rpmlint)
  set(filters "")
  foreach(command IN LISTS paged_commands)
    string(REGEX REPLACE "([.+])" "\\\\\\1" command "${command}")
    string(APPEND filters "  ' no-manual-page-for-binary ${command}$',\n")
  endforeach()
  string(REPLACE "  #@COMMANDS_WITH_MANUAL_PAGES@\n" "${filters}" rpmlint "${rpmlint}")
  _applauncher_write("${stage}/rpmlint.toml" "${rpmlint}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_APPLAUNCHER_KIT_DIR}/rpmlint.toml")

  # The debug package's documentation is the package's, on which it depends (the .deb only).
  file(MAKE_DIRECTORY "${stage}/debug-doc")
  file(REMOVE "${stage}/debug-doc/${PKG_NAME}-dbgsym")
  file(CREATE_LINK "${PKG_NAME}" "${stage}/debug-doc/${PKG_NAME}-dbgsym" SYMBOLIC)
  install(FILES "${stage}/debug-doc/${PKG_NAME}-dbgsym" DESTINATION usr/share/doc
          COMPONENT ${component}-debug)
  list(APPEND CPACK_APPLAUNCHER_DEB_ONLY usr/share/doc/${PKG_NAME}-dbgsym)

  add_custom_target(applauncher-${PKG_NAME} ALL DEPENDS ${built})
  _applauncher_check_image(COMPONENT ${component} IMAGE ${prefix_rel} LAUNCHERS ${launchers}
    CONFIGS ${launcher_configs} RUNTIMES ${launcher_runtimes} FILES ${stage_depends})

  # CPack: the package from the component <NAME>, its debug package from <NAME>-debug, both
  # installed from the root of the file system. Every value is written to CPack's configuration
  # as it is, and escaped for rpm's spec file.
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
  set(CPACK_APPLAUNCHER_SOURCE_DATE_EPOCH ${changelog_EPOCH})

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
  # dpkg-shlibdeps adds the libraries the binaries link (libc6, libpython3.11, ...). The Python
  # runtime also names its installation's interpreter as sys.executable, which child interpreters
  # (subprocess, multiprocessing) run: that file needs its own package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(python STREQUAL APPLAUNCHER_PYTHON AND NOT bundle_cpack_script)
    list(PREPEND PKG_DEB_DEPENDS python3.11)
    list(PREPEND PKG_RPM_REQUIRES "${APPLAUNCHER_PYTHON}")
  endif()
  _applauncher_runtime_perl("${PKG_RUNTIME}" PKG_DEB_DEPENDS PKG_RPM_REQUIRES)
  set(runtimes ${launcher_runtimes})
  list(REMOVE_DUPLICATES runtimes)
  foreach(runtime IN LISTS runtimes)
    _applauncher_runtime_perl("${runtime}" PKG_DEB_DEPENDS PKG_RPM_REQUIRES)
  endforeach()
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
  set(CPACK_RPM_CHANGELOG_FILE "${stage}/rpm-changelog")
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
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define packager ${packager}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_epoch 1
%define _buildhost reproducible")
  # Directories that belong to the system, not to this package.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${rpm_dirs})
  # The copyright is the package's licence file (CPack adds the root that it packs for).
  set(CPACK_APPLAUNCHER_LICENSE_FILE ${doc_rel}/copyright)

  # Debian's changelog and lintian's overrides mean nothing to rpm: the .rpm has its own
  # %changelog.
  list(APPEND CPACK_APPLAUNCHER_DEB_ONLY ${doc_rel}/changelog.Debian.gz usr/share/lintian)
  set(CPACK_APPLAUNCHER_LINKS ${links})
  set(CPACK_APPLAUNCHER_HARD_LINKS ${hard_links})
  set(CPACK_PRE_BUILD_SCRIPTS "${_APPLAUNCHER_KIT_DIR}/ApplauncherPreBuild.cmake")
  set(CPACK_PROJECT_CONFIG_FILE "${_APPLAUNCHER_KIT_DIR}/ApplauncherCPackProject.cmake")

  if(bundle_cpack_script)
    list(APPEND CPACK_PRE_BUILD_SCRIPTS "${bundle_cpack_script}")
    set(CPACK_APPLAUNCHER_BUNDLE_INFO "${bundle_cpack_info}")
  endif()

  _applauncher_call_hooks(CPACK)
  include(CPack)
endfunction()

# Each packaged launcher bound to its package.
include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherBind.cmake")
