# Where the Debian package puts things, and the helpers every program
# folder uses to declare its own install() lines. Destinations are relative
# to the package's root: CPack installs under "/", a staged install under
# its DESTDIR or --prefix.
#
# Components: "server" becomes the package quillmere (services, data
# server, installer, tools, web host, units), "desktop" the package
# quillmere-desktop (the Qt programs), so a server without a display pulls
# no Qt. ZRSetup/ turns whatever components were declared into packages.
set(ZR_PACKAGE_HOME "/var/opt/quillmere" CACHE STRING
  "The writable installation tree the package's programs use without ZR_HOME")
set(ZR_PACKAGE_ROOT "/opt/quillmere")
set(ZR_INSTALL_ROOT opt/quillmere)
set(ZR_INSTALL_BIN ${ZR_INSTALL_ROOT}/bin)
set(ZR_INSTALL_LIB ${ZR_INSTALL_ROOT}/lib)
set(ZR_INSTALL_UNITS lib/systemd/system)
set(ZR_INSTALL_SHARE usr/share)
# The web front end's nginx fragment, a configuration file of the package.
set(ZR_INSTALL_NGINX_SNIPPETS etc/nginx/snippets)
set(ZR_NGINX_SNIPPET quillmere-zrweb.conf)

# zr_install_programs(component target...): programs (and modules that a
# program loads from its own folder) into the program folder.
function(zr_install_programs component)
  install(TARGETS ${ARGN}
    RUNTIME DESTINATION ${ZR_INSTALL_BIN} COMPONENT ${component}
    LIBRARY DESTINATION ${ZR_INSTALL_BIN} COMPONENT ${component})
endfunction()

# zr_install_library(target [packaged-target]): a shared library of the
# suite into the library folder; the packaged variant when there is one.
function(zr_install_library)
  list(GET ARGN -1 target)
  install(TARGETS ${target} LIBRARY DESTINATION ${ZR_INSTALL_LIB} COMPONENT server)
endfunction()

# zr_install_data(component source destination): read-only data the
# programs ship, a file or a folder's contents, relative to the
# installation root (/opt/quillmere).
function(zr_install_data component source destination)
  if(IS_DIRECTORY ${source})
    install(DIRECTORY ${source}/ DESTINATION ${ZR_INSTALL_ROOT}/${destination} COMPONENT ${component})
  else()
    install(FILES ${source} DESTINATION ${ZR_INSTALL_ROOT}/${destination} COMPONENT ${component})
  endif()
endfunction()
