# cmake -DMANIFEST=<file> -DIMAGE=<dir> -DSTAMP=<file> [-DPYTHON=<interpreter> -DPREFIX=<dir>]
#       -P ApplauncherStage.cmake
#
# Run at build time: lays out the application image in IMAGE exactly as it will be installed
# under PREFIX, from MANIFEST, which applauncher_add_package wrote. Each of its lines is
#
#   <kind>\t<path in the image>\t<source>
#
# with kind "program" (a stripped binary, mode 0755), "file" (mode 0644) or "directory" (a
# directory copied whole, its files 0644, without byte code or hidden files); Perl scripts among
# the files get 0755. With PYTHON, every module in lib/app/ is then compiled to byte code that
# Python checks against the source's hash: the files depend on no time stamp, so a rebuild gives
# the same bytes, and an installed image needs no byte code written at run time.
foreach(required MANIFEST IMAGE STAMP)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "ApplauncherStage.cmake: ${required} is not set")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/ApplauncherRuntimePerl.cmake")

file(REMOVE_RECURSE "${IMAGE}")
file(MAKE_DIRECTORY "${IMAGE}")
set(tab "\t")
file(STRINGS "${MANIFEST}" entries)
foreach(entry IN LISTS entries)
  string(REPLACE "${tab}" ";" entry "${entry}")
  list(GET entry 0 kind)
  list(GET entry 1 path)
  list(GET entry 2 source)
  set(target "${IMAGE}/${path}")
  get_filename_component(dir "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  if(kind STREQUAL "directory")
    file(COPY "${source}/" DESTINATION "${target}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                               WORLD_READ WORLD_EXECUTE
         PATTERN "__pycache__" EXCLUDE PATTERN "*.py[co]" EXCLUDE PATTERN ".*" EXCLUDE)
    _applauncher_perl_scripts_executable("${target}")
  else()
    if(kind STREQUAL "program")
      set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
               WORLD_EXECUTE)
    else()
      set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    file(COPY_FILE "${source}" "${target}")
    file(CHMOD "${target}" PERMISSIONS ${mode})
    if(kind STREQUAL "file")
      _applauncher_perl_scripts_executable("${target}")
    endif()
  endif()
endforeach()

if(DEFINED PYTHON AND IS_DIRECTORY "${IMAGE}/lib/app")
  execute_process(
    COMMAND "${PYTHON}" -I -m compileall -q -f -j 1 --invalidation-mode checked-hash
            -s "${IMAGE}" -p "${PREFIX}" "${IMAGE}/lib/app"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The application's modules do not compile with ${PYTHON}:\n${out}")
  endif()
  file(GLOB_RECURSE caches LIST_DIRECTORIES true "${IMAGE}/lib/app/*")
  foreach(path IN LISTS caches)
    if(IS_DIRECTORY "${path}")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    elseif(path MATCHES "\\.pyc$")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
endif()
file(TOUCH "${STAMP}")
