# The Perl runtime's part of applauncher_add_package: libqelperl.so starts the distribution's
# /usr/bin/perl, which every package of a Perl application therefore depends on, with the
# distribution's standard modules (Debian's perl, not only perl-base).
#
#   _applauncher_runtime_perl(<runtime> <deb depends variable> <rpm requires variable>)
#
# prepends those dependencies to the two lists when <runtime> is perl and does nothing else.
function(_applauncher_runtime_perl runtime deb_var rpm_var)
  if(NOT runtime STREQUAL "perl")
    return()
  endif()
  set(deb ${${deb_var}})
  set(rpm ${${rpm_var}})
  list(PREPEND deb perl)
  list(PREPEND rpm /usr/bin/perl)
  set(${deb_var} ${deb} PARENT_SCOPE)
  set(${rpm_var} ${rpm} PARENT_SCOPE)
endfunction()
