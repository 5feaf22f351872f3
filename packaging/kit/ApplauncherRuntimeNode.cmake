# The Node.js runtime's part of applauncher_add_package. libqelnode.so execs node, so every
# package with a launcher of the node runtime depends on it:
#
#   _applauncher_runtime_node(OUT_DEB_DEPENDS <var> OUT_RPM_REQUIRES <var>)
#
# gives the distribution's nodejs (.deb) and /usr/bin/node (.rpm). And
#
#   _applauncher_runtime_node_image(NAME <package> STAGE <dir> PREFIX <dir> MANIFEST <line>...
#     OUT_MANIFEST <var> OUT_PROGRAMS <var> OUT_LINTIAN <var> OUT_RPMLINT <var>)
#
# adds to the image
# - libqelnode-require.cjs, the file the runtime preloads for runtime.path, beside
#   lib/libqelnode.so;
# - lib/app/package.json, {"type": "commonjs"}, unless the application ships its own: node reads
#   the package.json nearest to a .js script for its module type and otherwise looks for one in
#   every directory up to /, where another could turn the script into an ES module;
# and checks every directory handed over (DIRECTORIES, such as a project's tree with the
# node_modules that `npm ci --omit=dev` leaves): each symbolic link must be relative and stay
# inside it (the kit checks the names), and the scripts npm left executable stay so. Hidden
# entries (node_modules/.bin, .package-lock.json) stay out of the image. For such a tree it gives
# the overrides of lintian and rpmlint for what npm's packages ship, limited to
# lib/app/*/node_modules/ and each with its reason.
function(_applauncher_runtime_node)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "OUT_DEB_DEPENDS;OUT_RPM_REQUIRES" "")
  set(${ARG_OUT_DEB_DEPENDS} nodejs PARENT_SCOPE)
  set(${ARG_OUT_RPM_REQUIRES} /usr/bin/node PARENT_SCOPE)
endfunction()

function(_applauncher_runtime_node_image)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "NAME;STAGE;PREFIX;OUT_MANIFEST;OUT_PROGRAMS;OUT_LINTIAN;OUT_RPMLINT" "MANIFEST")
  set(tab "\t")
  set(manifest ${ARG_MANIFEST})
  set(programs lib/libqelnode-require.cjs)
  _applauncher_target_file(runtime applauncher::runtime-node)
  get_filename_component(runtime_dir "${runtime}" DIRECTORY)
  list(APPEND manifest
       "file${tab}lib/libqelnode-require.cjs${tab}${runtime_dir}/libqelnode-require.cjs")
  if(NOT manifest MATCHES "${tab}lib/app/package.json${tab}")
    _applauncher_write("${ARG_STAGE}/node-package.json" "{\"type\": \"commonjs\"}\n")
    list(APPEND manifest "file${tab}lib/app/package.json${tab}${ARG_STAGE}/node-package.json")
    list(APPEND programs lib/app/package.json)
  endif()
  set(trees OFF)
  foreach(entry IN LISTS ARG_MANIFEST)
    if(entry MATCHES "^directory${tab}([^${tab}]*)${tab}(.*)$")
      _applauncher_node_tree("${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}" manifest)
      if(IS_DIRECTORY "${CMAKE_MATCH_2}/node_modules")
        set(trees ON)
      endif()
    endif()
  endforeach()
  set(lintian "")
  set(rpmlint "")
  if(trees)
    string(REGEX REPLACE "^/+" "" prefix_rel "${ARG_PREFIX}")
    set(tree "${prefix_rel}/lib/app/*/node_modules/*")
    set(lintian
"# npm's packages keep their own lib/ (and other) directories, and lie below the image's lib/.
${ARG_NAME}: repeated-path-segment *[${tree}]
# A package of the application's npm tree ships fonts of its own version, which it loads from
# its own directory; the system's copy may be of another version.
${ARG_NAME}: duplicate-font-file *[${tree}]
# The npm tree's packages ship their own helper scripts (font or build tools) as npm leaves
# them; the application, which node runs, never starts them.
${ARG_NAME}: python3-script-but-no-python3-dep *[${tree}]
# The npm tree holds the versions of its packages that its lock file names, which the
# application was tested with; the distribution's libjs-* packages hold others.
${ARG_NAME}: embedded-javascript-library *[${tree}]
")
    set(rpmlint
"  # The npm tree's scripts start their interpreter as npm's packages have it, through env; the
  # launcher runs the application's with node itself.
  ' env-script-interpreter /${prefix_rel}/lib/app/[^/]+/node_modules/',
  # npm's packages each ship their own copies of common files (licences, type declarations,
  # helpers): node loads each from its own package's directory.
  ' files-duplicate /${prefix_rel}/lib/app/[^/]+/node_modules/',
  ' files-duplicated-waste ',
  # Licences that npm's packages use beside the kit's list.
  ' invalid-license (0BSD|BlueOak-1\\.0\\.0|CC0-1\\.0|CC-BY-4\\.0|Python-2\\.0|Unlicense)$',
")
  endif()
  foreach(out MANIFEST PROGRAMS LINTIAN RPMLINT)
    string(TOLOWER "${out}" var)
    set(${ARG_OUT_${out}} "${${var}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Stops unless every symbolic link in the tree `dir`, which the image holds as `rel`, is relative
# and stays inside it, and appends to `manifest_var` a "program" entry, mode 0755, for each
# script that the tree has executable (a file starting with "#!", as npm leaves the programs
# that packages name in their "bin"); the image's other files are 0644.
function(_applauncher_node_tree dir rel manifest_var)
  set(caller applauncher_add_package)
  set(tab "\t")
  set(entries ${${manifest_var}})
  file(GLOB_RECURSE links LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  foreach(file IN LISTS links)
    if(file MATCHES "(^|/)\\." OR NOT IS_SYMLINK "${dir}/${file}")
      continue()
    endif()
    file(READ_SYMLINK "${dir}/${file}" target)
    get_filename_component(from "${dir}/${file}" DIRECTORY)
    cmake_path(ABSOLUTE_PATH target BASE_DIRECTORY "${from}" NORMALIZE OUTPUT_VARIABLE resolved)
    cmake_path(IS_PREFIX dir "${resolved}" NORMALIZE inside)
    if(IS_ABSOLUTE "${target}" OR NOT inside)
      message(FATAL_ERROR "${caller}: ${dir}/${file} links to ${target}: a link in a directory "
                          "of the image must be relative and stay inside it")
    endif()
  endforeach()
  find_program(APPLAUNCHER_FIND NAMES find REQUIRED)
  execute_process(COMMAND "${APPLAUNCHER_FIND}" . -type f -perm -u+x -not -path "*/.*"
                  WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE found RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${caller}: cannot list the programs in ${dir}")
  endif()
  string(REPLACE "\n" ";" found "${found}")
  foreach(file IN LISTS found)
    string(REGEX REPLACE "^\\./" "" file "${file}")
    if(file STREQUAL "")
      continue()
    endif()
    file(READ "${dir}/${file}" start LIMIT 2 HEX)
    if(start STREQUAL "2321")
      list(APPEND entries "program${tab}${rel}/${file}${tab}${dir}/${file}")
    endif()
  endforeach()
  set(${manifest_var} "${entries}" PARENT_SCOPE)
endfunction()
