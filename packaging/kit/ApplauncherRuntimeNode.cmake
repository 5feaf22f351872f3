# The Node.js runtime's part of applauncher_add_package, a PACKAGE hook: for an image with a
# launcher of RUNTIME node,
#
# - the package depends on node: the distribution's nodejs (.deb), /usr/bin/node (.rpm);
# - libqelnode-require.cjs, the file the runtime preloads for runtime.path, goes beside
#   lib/libqelnode.so;
# - lib/app/package.json, {"type": "commonjs"}, unless the application ships its own: node reads
#   the package.json nearest to a .js script for its module type and otherwise looks for one in
#   every directory up to /, where another package's could turn the script into an ES module;
# - in every directory handed over (DIRECTORIES, such as a project's tree with the node_modules
#   that `npm ci --omit=dev` leaves) each symbolic link must be relative and stay inside it, and
#   its scripts are installed executable. Hidden entries (node_modules/.bin, .package-lock.json)
#   are left out of the image anyway.
function(_applauncher_runtime_node)
  if(NOT "node" IN_LIST launcher_runtimes)
    return()
  endif()
  set(tab "\t")
  list(PREPEND PKG_DEB_DEPENDS nodejs)
  list(PREPEND PKG_RPM_REQUIRES /usr/bin/node)
  _applauncher_target_file(runtime applauncher::runtime-node)
  get_filename_component(runtime_dir "${runtime}" DIRECTORY)
  list(APPEND manifest
       "file${tab}lib/libqelnode-require.cjs${tab}${runtime_dir}/libqelnode-require.cjs")
  list(APPEND copyright_files lib/libqelnode-require.cjs)
  if(NOT manifest MATCHES "${tab}lib/app/package.json${tab}")
    _applauncher_write("${stage}/node-package.json" "{\"type\": \"commonjs\"}\n")
    list(APPEND manifest "file${tab}lib/app/package.json${tab}${stage}/node-package.json")
    list(APPEND copyright_files lib/app/package.json)
  endif()
  foreach(entry IN LISTS manifest)
    if(entry MATCHES "^directory${tab}([^${tab}]*)${tab}(.*)$")
      _applauncher_node_tree("${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}" manifest)
    endif()
  endforeach()
  foreach(var PKG_DEB_DEPENDS PKG_RPM_REQUIRES manifest copyright_files)
    set(${var} "${${var}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Stops unless every symbolic link in the tree `dir`, which the image holds as `rel`, is relative
# and stays inside it (the kit checks the names), and appends to `manifest_var` a "program"
# entry, mode 0755, for each script that the tree has executable (a file starting with "#!", as
# npm leaves the programs that packages name in their "bin"); the image's other files are 0644.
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

# A CPACK hook: the overrides of lintian and rpmlint for what an npm tree in the image holds as
# npm leaves it, each limited to lib/app/*/node_modules/ and with its reason.
function(_applauncher_runtime_node_checks)
  if(NOT "node" IN_LIST launcher_runtimes OR NOT manifest MATCHES "(^|;)directory\t")
    return()
  endif()
  set(tree "${prefix_rel}/lib/app/*/node_modules/*")
  file(APPEND "${stage}/lintian/${PKG_NAME}"
"# npm's packages keep their own lib/ (and other) directories, and lie below the image's lib/.
${PKG_NAME}: repeated-path-segment *[${tree}]
# A package of the application's npm tree ships fonts of its own version, which it loads from
# its own directory; the system's copy may be of another version.
${PKG_NAME}: duplicate-font-file *[${tree}]
# The npm tree's packages ship their own helper scripts (font or build tools) as npm leaves
# them; the application, which node runs, never starts them.
${PKG_NAME}: python3-script-but-no-python3-dep *[${tree}]
# The npm tree holds the versions of its packages that its lock file names, which the
# application was tested with; the distribution's libjs-* packages hold others.
${PKG_NAME}: embedded-javascript-library *[${tree}]
")
  file(READ "${stage}/rpmlint.toml" rpmlint)
  string(REPLACE "Filters = [" "Filters = [
  # The npm tree's scripts start their interpreter as npm's packages have it, through env; the
  # launcher runs the application's with node itself.
  ' env-script-interpreter /${prefix_rel}/lib/app/[^/]+/node_modules/',
  # npm's packages each ship their own copies of common files (licences, type declarations,
  # helpers): node loads each from its own package's directory.
  ' files-duplicate /${prefix_rel}/lib/app/[^/]+/node_modules/',
  ' files-duplicated-waste '," rpmlint "${rpmlint}")
  # Licences that npm's packages use beside the kit's list.
  string(REPLACE "ValidLicenses = [" "ValidLicenses = [
  \"0BSD\", \"BlueOak-1.0.0\", \"CC0-1.0\", \"CC-BY-4.0\", \"Python-2.0\", \"Unlicense\"," rpmlint
         "${rpmlint}")
  file(WRITE "${stage}/rpmlint.toml" "${rpmlint}")
endfunction()

applauncher_register_hook(PACKAGE _applauncher_runtime_node)
applauncher_register_hook(CPACK _applauncher_runtime_node_checks)
