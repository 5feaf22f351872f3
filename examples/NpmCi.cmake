# What the npm examples share: their dependencies, fetched from the npm registry when the example
# is configured, at the exact versions and integrity hashes of the package-lock.json beside its
# package.json (both committed; the fetched files are not).
#
#   dorx_example_npm_ci(<dir>)
#
# copies package.json and package-lock.json from the example's source directory to <dir> and
# leaves there the node_modules that `npm ci --omit=dev` makes, without running any package's
# install scripts. npm's cache lies in the build tree.
function(dorx_example_npm_ci dir)
  find_program(DORX_NPM npm REQUIRED)
  file(MAKE_DIRECTORY "${dir}")
  foreach(file package.json package-lock.json)
    file(COPY_FILE "${CMAKE_CURRENT_SOURCE_DIR}/${file}" "${dir}/${file}" ONLY_IF_DIFFERENT)
  endforeach()
  set(done "${dir}/node_modules/.package-lock.json")
  if(EXISTS "${done}" AND NOT "${dir}/package-lock.json" IS_NEWER_THAN "${done}")
    return()
  endif()
  execute_process(
    COMMAND "${DORX_NPM}" ci --omit=dev --ignore-scripts --no-audit --no-fund
            --cache "${CMAKE_BINARY_DIR}/npm-cache"
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${dir} failed (it needs the npm registry):\n${out}")
  endif()
endfunction()

# Writes `out`, the machine-readable copyright file of a package whose image holds the npm
# project `dir` as lib/app/<its name>/ under /opt/<package>: the example's own stanzas, then one
# for each package of the lock file with the licence npm names and the copyright lines of the
# licence file it ships, and one paragraph per licence with the text (without its copyright
# lines) of the first package that ships it.
function(dorx_example_npm_copyright out dir package)
  get_filename_component(project "${dir}" NAME)
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/copyright" text)
  string(STRIP "${text}" text)
  file(READ "${dir}/package-lock.json" lock)
  string(JSON count LENGTH "${lock}" packages)
  math(EXPR last "${count} - 1")
  set(licenses "")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${lock}" packages ${i})
    if(key STREQUAL "")
      continue()
    endif()
    string(JSON license ERROR_VARIABLE none GET "${lock}" packages "${key}" license)
    file(GLOB licence_files "${dir}/${key}/LICEN[CS]E*" "${dir}/${key}/licen[cs]e*")
    if(none OR NOT licence_files)
      message(FATAL_ERROR "${dir}/${key}: no licence named in the lock file, or no licence file")
    endif()
    list(GET licence_files 0 licence_file)
    file(READ "${licence_file}" content)
    string(REPLACE "\r" "" content "${content}")
    string(REPLACE ";" "\\;" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(holders "")
    set(body "")
    foreach(line IN LISTS lines)
      set(holder "")
      if(NOT line MATCHES "copyright notice|COPYRIGHT HOLDERS|[Tt]he above copyright"
         AND line MATCHES "^[ \t]*((\\([cC]\\)|©)[ \t]*)?Copyright[ \t]*(\\([cC]\\)|©)?[ \t]*(.*)$")
        string(STRIP "${CMAKE_MATCH_4}" holder)
        if(NOT holder STREQUAL "")
          string(APPEND holders "\n ${holder}")
        endif()
      elseif(line MATCHES "^[ \t]*$")
        string(APPEND body "\n .")
      elseif(NOT body STREQUAL "" OR NOT line MATCHES "License")
        string(APPEND body "\n ${line}")
      endif()
    endforeach()
    if(holders STREQUAL "")
      set(holders "\n the authors of ${key}")
    endif()
    string(REGEX REPLACE "^(\n \\.)+" "" body "${body}")
    string(REGEX REPLACE "(\n \\.)+$" "" body "${body}")
    string(REGEX REPLACE "(\n \\.)+" "\n ." body "${body}")
    string(APPEND text "\n\nFiles: opt/${package}/lib/app/${project}/${key}/*\n"
                       "Copyright:${holders}\nLicense: ${license}")
    if(NOT license IN_LIST licenses)
      list(APPEND licenses "${license}")
      set(text_${license} "${body}")
    endif()
  endforeach()
  foreach(license IN LISTS licenses)
    string(APPEND text "\n\nLicense: ${license}${text_${license}}")
  endforeach()
  file(WRITE "${out}" "${text}\n")
endfunction()
