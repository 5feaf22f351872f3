# cmake -DSOURCE=<binary> -DOUTPUT=<stripped> -DDEBUG=<file> -DKIND=executable|library
#       -DOBJCOPY=<objcopy> -P ApplauncherStrip.cmake
#
# Run at build time: strips SOURCE into OUTPUT as Debian's packages are stripped, and keeps its
# debug information in DEBUG, which the packages install as
# /usr/lib/debug/.build-id/<xx>/<rest>.debug after SOURCE's build id: gdb and elfutils find it
# there. OUTPUT also names DEBUG in its debug link.
foreach(required SOURCE OUTPUT DEBUG KIND OBJCOPY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "ApplauncherStrip.cmake: ${required} is not set")
  endif()
endforeach()

function(_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

get_filename_component(debug_dir "${DEBUG}" DIRECTORY)
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${debug_dir}" "${output_dir}")

if(KIND STREQUAL "executable")
  set(strip --strip-all)
else()
  set(strip --strip-unneeded)
endif()
_run("${OBJCOPY}" --only-keep-debug --compress-debug-sections "${SOURCE}" "${DEBUG}")
file(CHMOD "${DEBUG}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
_run("${OBJCOPY}" ${strip} --remove-section=.comment --remove-section=.note
     "--add-gnu-debuglink=${DEBUG}" "${SOURCE}" "${OUTPUT}")
