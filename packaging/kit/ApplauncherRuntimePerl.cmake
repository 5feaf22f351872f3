# The Perl runtime's part of applauncher_add_package: libqelperl.so starts the distribution's
# /usr/bin/perl, which every package of a Perl application therefore depends on, with the
# distribution's standard modules (Debian's perl, not only perl-base).
#
#   _applauncher_runtime_perl(OUT_DEB_DEPENDS <var> OUT_RPM_REQUIRES <var>)
#
# gives what a package with a launcher of the perl runtime depends on.
function(_applauncher_runtime_perl)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "OUT_DEB_DEPENDS;OUT_RPM_REQUIRES" "")
  set(${ARG_OUT_DEB_DEPENDS} perl PARENT_SCOPE)
  set(${ARG_OUT_RPM_REQUIRES} /usr/bin/perl PARENT_SCOPE)
endfunction()

# Run by the image's staging: a Perl script laid out in the image (a file whose first line is a
# #! line naming perl) gets mode 0755, as an installed script has. The launch runs it through
# perl either way, but distributions hold a script that is not executable for a fault
# (lintian's script-not-executable), and it can then be run by itself as well.
#
#   _applauncher_perl_scripts_executable(<path>)
#
# looks at <path> when it is a file, else at every file below it; symbolic links are left as
# they are.
function(_applauncher_perl_scripts_executable path)
  if(IS_DIRECTORY "${path}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${path}/*")
  else()
    set(files "${path}")
  endif()
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}")
      continue()
    endif()
    file(READ "${file}" head LIMIT 2 HEX)
    if(NOT head STREQUAL "2321")
      continue()
    endif()
    file(STRINGS "${file}" first LIMIT_COUNT 1)
    if(first MATCHES "perl")
      file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()
