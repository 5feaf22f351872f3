# CPack: the sample application's image as a .deb and an .rpm. Only the "sample" component goes
# in, so install rules of other parts of the build never leak into the package.
#
#   cpack --config <build>/CPackConfig.cmake -G DEB    (or RPM; both without -G)
#
# The packages install the image under CPACK_PACKAGING_INSTALL_PREFIX; the launcher then finds
# libapplauncher.so through the package's own file list.
# Packaging only installs what the build made: cpack (and "make install") no longer rebuild the
# whole tree, tests included, first. Build before packaging.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME dorx-hello)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "applauncher maintainers")
set(CPACK_PACKAGE_CONTACT "applauncher maintainers <maintainers@applauncher.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sample Python application started by the native launcher")
set(CPACK_PACKAGE_DESCRIPTION "A small Python program in an application image: bin/hello is the native launcher, which starts the interpreter through the image's launcher library and runtime launch library.")
set(CPACK_GENERATOR "DEB;RPM")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/dorx-hello)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};sample;/")
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# dpkg-shlibdeps derives Depends (libc6, libstdc++6, libpython3.11) from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
# rpmbuild derives Requires from the binaries; the image's own libraries are loaded by path and
# provide nothing to the rest of the system.
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# No /usr/lib/.build-id links: the package owns its prefix and nothing else.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")

include(CPack)
