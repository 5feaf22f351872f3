# dorx_install_image(NAME <name> CONFIG <file.toml> COMPONENT <component>
#                    [RUNTIME <runtime target>] [FILES <file>...] [DIRECTORIES <dir>...])
#
# Install rules that lay out one application image under the install prefix:
#   bin/<name>                   the launcher, under the application's name
#   lib/libapplauncher.so        the launcher library
#   lib/lib<runtime>.so          the runtime launch library
#   lib/app/<name>.toml          the configuration, read by the launcher library
#   lib/app/<name>/...           the application's files
# Images that share a prefix share the launcher library and runtimes; each launcher keeps its
# own configuration.
function(dorx_install_image)
  cmake_parse_arguments(PARSE_ARGV 0 IMG "" "NAME;CONFIG;COMPONENT;RUNTIME" "FILES;DIRECTORIES")
  foreach(required NAME CONFIG COMPONENT)
    if(NOT IMG_${required})
      message(FATAL_ERROR "dorx_install_image: ${required} is required")
    endif()
  endforeach()
  if(NOT IMG_RUNTIME)
    set(IMG_RUNTIME python_runtime)
  endif()

  install(PROGRAMS $<TARGET_FILE:applauncher> DESTINATION bin RENAME ${IMG_NAME}
          COMPONENT ${IMG_COMPONENT})
  install(TARGETS applauncher_lib ${IMG_RUNTIME} LIBRARY DESTINATION lib
          COMPONENT ${IMG_COMPONENT})
  install(FILES ${IMG_CONFIG} DESTINATION lib/app RENAME ${IMG_NAME}.toml
          COMPONENT ${IMG_COMPONENT})
  if(IMG_FILES)
    install(FILES ${IMG_FILES} DESTINATION lib/app/${IMG_NAME} COMPONENT ${IMG_COMPONENT})
  endif()
  if(IMG_DIRECTORIES)
    install(DIRECTORY ${IMG_DIRECTORIES} DESTINATION lib/app/${IMG_NAME}
            COMPONENT ${IMG_COMPONENT})
  endif()
endfunction()
