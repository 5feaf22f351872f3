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
