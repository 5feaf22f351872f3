# The kit: what an outside project needs to build an application image and its packages,
# installed as component "sdk":
#
#   cmake --install <build> --component sdk --prefix <kit prefix>
#
#   <kit prefix>/lib/applauncher/applauncher                  the launcher
#   <kit prefix>/lib/applauncher/applauncher-no-owner-query   the launcher without owner queries
#   <kit prefix>/lib/applauncher/applauncher-image-check      the build-time check of an image
#   <kit prefix>/lib/applauncher/libapplauncher.so            the launcher library
#   <kit prefix>/lib/applauncher/runtimes/libqel<runtime>.so  the runtime launch libraries
#   <kit prefix>/lib/cmake/applauncher/                       find_package(applauncher CONFIG)
#   <kit prefix>/bin/applauncher-check                        the check command, when built
#
# The binaries are installed as built, with their debug information; the packaging function
# strips them into each image and keeps the debug information apart.

# Installing takes only what the build made; it does not rebuild the tree, tests included, first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(DORX_KIT_VERSION 1.0.0)
set(DORX_KIT_LIBDIR lib/applauncher)
set(DORX_KIT_CMAKEDIR lib/cmake/applauncher)

install(PROGRAMS $<TARGET_FILE:applauncher> $<TARGET_FILE:applauncher_no_owner_query>
                 $<TARGET_FILE:applauncher-image-check>
        DESTINATION ${DORX_KIT_LIBDIR} COMPONENT sdk)
install(TARGETS applauncher_lib LIBRARY DESTINATION ${DORX_KIT_LIBDIR} COMPONENT sdk)
install(TARGETS python_runtime perl_runtime LIBRARY DESTINATION ${DORX_KIT_LIBDIR}/runtimes
        COMPONENT sdk)

install(FILES
          ${PROJECT_SOURCE_DIR}/packaging/kit/applauncherConfig.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherPackage.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherImageCheck.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherRuntimePerl.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherPreBuild.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherCPackProject.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherBundlePython.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherBundlePythonCPack.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/applauncher-bundle-python.py
          ${PROJECT_SOURCE_DIR}/packaging/kit/lintian-overrides-python
          ${PROJECT_SOURCE_DIR}/packaging/kit/kit-copyright
          ${PROJECT_SOURCE_DIR}/packaging/kit/lintian-overrides
          ${PROJECT_SOURCE_DIR}/packaging/kit/rpmlint.toml
        DESTINATION ${DORX_KIT_CMAKEDIR} COMPONENT sdk)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/applauncherConfigVersion.cmake
  VERSION ${DORX_KIT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/applauncherConfigVersion.cmake
        DESTINATION ${DORX_KIT_CMAKEDIR} COMPONENT sdk)
