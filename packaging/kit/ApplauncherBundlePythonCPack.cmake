# Run by CPack between staging and packing, for an image that carries its Python interpreter:
# the packages depend on the glibc that the bundled files need, which the bundle's build wrote
# down (ApplauncherBundlePython.cmake) in CPACK_APPLAUNCHER_BUNDLE_INFO, and on nothing else of
# the system's.
include("${CPACK_APPLAUNCHER_BUNDLE_INFO}")
# dpkg-shlibdeps would ask for the packages of the bundled libraries, and rpmbuild would
# require them and the interpreter named by the standard library's #! lines.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
# The bundled files stay as Debian built them: rpmbuild's strip steps would rewrite the
# patched binaries, and the kit has stripped its own.
set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)
# The bundle is mostly text and byte code: xz packs it to about two thirds of gzip's size.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_RPM_COMPRESSION_TYPE xz)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(glibc "libc6 (>= ${APPLAUNCHER_BUNDLE_GLIBC})")
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${glibc}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${glibc}")
  endif()
elseif(CPACK_GENERATOR STREQUAL "RPM")
  # Shared libraries are executable in an .rpm, as rpm-based distributions want them, and
  # not in a .deb, as Debian wants them.
  # The package's component is staged in a directory of its own.
  string(REGEX REPLACE "/+$" "" root "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_APPLAUNCHER_COMPONENT}${root}")
  file(GLOB libraries "${staged}/${APPLAUNCHER_BUNDLE_HOME}/lib/*.so*")
  foreach(library IN LISTS libraries)
    if(NOT IS_SYMLINK "${library}")
      file(CHMOD "${library}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                          GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  list(JOIN APPLAUNCHER_BUNDLE_RPM_REQUIRES ", " glibc)
  if(CPACK_RPM_PACKAGE_REQUIRES)
    set(CPACK_RPM_PACKAGE_REQUIRES "${glibc}, ${CPACK_RPM_PACKAGE_REQUIRES}")
  else()
    set(CPACK_RPM_PACKAGE_REQUIRES "${glibc}")
  endif()
endif()
