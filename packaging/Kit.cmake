# The kit: what an outside project needs to build an application image and its packages,
# installed as component "sdk":
#
#   cmake --install <build> --component sdk --prefix <kit prefix>
#
#   <kit prefix>/lib/applauncher/                the launchers and the launcher library
#   <kit prefix>/lib/applauncher/runtimes/       the runtime launch libraries
#   <kit prefix>/bin/                            the check command
#   <kit prefix>/lib/cmake/applauncher/          find_package(applauncher CONFIG)
#
# The binaries are installed as built, with their debug information; the packaging function
# strips them into each image and keeps the debug information apart. The CMake package gives
# them as imported targets (packaging/kit/applauncherConfig.cmake.in).

# Installing takes only what the build made; it does not rebuild the tree, tests included, first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(DORX_KIT_VERSION 1.0.0)
set(DORX_KIT_LIBDIR lib/applauncher)
set(DORX_KIT_CMAKEDIR lib/cmake/applauncher)
set(DORX_KIT_PYTHON "${DORX_PYTHON_PREFIX}/bin/python${DORX_PYTHON_VERSION}")

set_target_properties(applauncher PROPERTIES EXPORT_NAME launcher)
set_target_properties(applauncher_no_owner_query PROPERTIES EXPORT_NAME launcher-no-owner-query)
set_target_properties(applauncher_lib PROPERTIES EXPORT_NAME launcherlib)
set_target_properties(python_runtime PROPERTIES EXPORT_NAME runtime-python)
set_target_properties(applauncher-check PROPERTIES EXPORT_NAME check)
set_target_properties(perl_runtime PROPERTIES EXPORT_NAME runtime-perl)
set_target_properties(node_runtime PROPERTIES EXPORT_NAME runtime-node)
set_target_properties(applauncher-image-check PROPERTIES EXPORT_NAME image-check)

install(TARGETS applauncher applauncher_no_owner_query applauncher-image-check applauncher_lib
        EXPORT applauncherTargets
        RUNTIME DESTINATION ${DORX_KIT_LIBDIR} COMPONENT sdk
        LIBRARY DESTINATION ${DORX_KIT_LIBDIR} COMPONENT sdk)
install(TARGETS python_runtime perl_runtime node_runtime EXPORT applauncherTargets
        LIBRARY DESTINATION ${DORX_KIT_LIBDIR}/runtimes COMPONENT sdk)
# The Node.js runtime's preloaded file lies beside it.
install(FILES ${DORX_NODE_PRELOAD} RENAME libqelnode-require.cjs
        DESTINATION ${DORX_KIT_LIBDIR}/runtimes COMPONENT sdk)
install(TARGETS applauncher-check EXPORT applauncherTargets RUNTIME DESTINATION bin COMPONENT sdk)
install(EXPORT applauncherTargets NAMESPACE applauncher:: DESTINATION ${DORX_KIT_CMAKEDIR}
        COMPONENT sdk)

# Each runtime's part of the packaging function, which ApplauncherPackage.cmake includes.
file(GLOB DORX_KIT_RUNTIME_FILES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherRuntime*.cmake)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/kit/applauncherConfig.cmake.in
  ${CMAKE_BINARY_DIR}/applauncherConfig.cmake INSTALL_DESTINATION ${DORX_KIT_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/applauncherConfigVersion.cmake
  VERSION ${DORX_KIT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
          ${CMAKE_BINARY_DIR}/applauncherConfig.cmake
          ${CMAKE_BINARY_DIR}/applauncherConfigVersion.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherPackage.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherBind.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherImageCheck.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherStage.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherStrip.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherPreBuild.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherPostBuild.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/applauncher-deb-finish.py
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherCPackProject.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherBundlePython.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherBundlePythonCPack.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/applauncher-bundle-python.py
          ${PROJECT_SOURCE_DIR}/packaging/kit/lintian-overrides-python
          ${PROJECT_SOURCE_DIR}/packaging/kit/ApplauncherBundleNode.cmake
          ${PROJECT_SOURCE_DIR}/packaging/kit/applauncher-bundle-node.py
          ${PROJECT_SOURCE_DIR}/packaging/kit/lintian-overrides-node
          ${PROJECT_SOURCE_DIR}/packaging/kit/kit-copyright
          ${PROJECT_SOURCE_DIR}/packaging/kit/lintian-overrides
          ${PROJECT_SOURCE_DIR}/packaging/kit/rpmlint.toml
          ${DORX_KIT_RUNTIME_FILES}
        DESTINATION ${DORX_KIT_CMAKEDIR} COMPONENT sdk)
