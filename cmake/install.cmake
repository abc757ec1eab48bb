# What `cmake --install` puts where, and the two packages built from it:
#   Linux:   <prefix>/bin/didedu-reda, <prefix>/lib/didedu-reda/reda-bridge, the desktop entry, hicolor icons,
#            AppStream metainfo and the Debian docs; `cpack` makes the .deb from the same rules.
#   Windows: didedu-reda.exe, readme.txt, an empty bin\ for the proxy core (and WebView2Loader.dll when given);
#            the `installer` target makes the NSIS setup program.
# Everything versioned takes PROJECT_VERSION, so the version lives only in project().
set(REDA_APP_ID ${REDA_IDENTIFIER})
set(REDA_PUBLISHER "Didedu")
set(REDA_HOMEPAGE "https://portal.didedu.example")
set(REDA_MAINTAINER "Didedu Reda developers <reda@didedu.example>")
set(REDA_DEB_RELEASE 1)
set(_reda_pkg ${CMAKE_SOURCE_DIR}/packaging)
# The pinned proxy core's version (tools/core-build), which the packages' licence
# notes name, with the file of its complete source shipped beside the packages.
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/core-build/go.mod _reda_core_require
  REGEX "^require github.com/metacubex/mihomo v")
string(REGEX REPLACE "^require github.com/metacubex/mihomo (v[^ ]+).*$" "\\1" REDA_CORE_VERSION "${_reda_core_require}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/core-build/go.mod)
if(NOT REDA_CORE_VERSION MATCHES "^v[0-9]")
  message(FATAL_ERROR "no pinned core version in tools/core-build/go.mod")
endif()

# The geodata the core's rules need (GeoSite.dat, Country.mmdb), shipped with
# the app when given: the host copies them into the core's home before each
# start, so a first connect never waits for a download.
set(REDA_GEODATA "" CACHE PATH "Folder holding GeoSite.dat and Country.mmdb to ship; empty: the packages say they are missing")
set(_reda_geodata_files "")
if(REDA_GEODATA)
  foreach(name GeoSite.dat Country.mmdb)
    if(NOT EXISTS "${REDA_GEODATA}/${name}")
      message(FATAL_ERROR "GEODATA: ${REDA_GEODATA}/${name} does not exist")
    endif()
    list(APPEND _reda_geodata_files "${REDA_GEODATA}/${name}")
  endforeach()
  set(GEODATA_NOTE "")
  set(_reda_geodata_status "with GeoSite.dat and Country.mmdb from ${REDA_GEODATA}")
else()
  set(_reda_geodata_status "WITHOUT geodata: GeoSite.dat and Country.mmdb are missing (make package GEODATA=DIR)")
endif()
set(_reda_out ${CMAKE_BINARY_DIR}/packaging)
include(${CMAKE_CURRENT_LIST_DIR}/packaged.cmake)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(REDA_WEBVIEW2_LOADER "" CACHE FILEPATH
    "WebView2Loader.dll (x64) shipped beside didedu-reda.exe; empty: the installer is built without it")
  set(INSTALL_HINT "C:\\Program Files\\Didedu Reda")
  if(REDA_WEBVIEW2_LOADER)
    if(NOT EXISTS "${REDA_WEBVIEW2_LOADER}")
      message(FATAL_ERROR "WEBVIEW2_LOADER: ${REDA_WEBVIEW2_LOADER} does not exist")
    endif()
    set(LOADER_NOTE "")
    set(_reda_loader_define "-DLOADER=${REDA_WEBVIEW2_LOADER}")
    set(_reda_loader_status "with WebView2Loader.dll from ${REDA_WEBVIEW2_LOADER}")
  else()
    # Not needed: the app finds and starts the installed runtime itself.
    set(LOADER_NOTE "")
    set(_reda_loader_define "")
    set(_reda_loader_status "without WebView2Loader.dll (the app starts the installed runtime itself)")
  endif()
  if(NOT REDA_GEODATA)
    set(GEODATA_NOTE "
This copy was built without the geodata files the proxy core's rules need,
GeoSite.dat and Country.mmdb. Until they are in the bin folder (beside
mihomo.exe), connecting is refused with a message that names them.
")
  endif()
  configure_file(${_reda_pkg}/windows/readme.txt.in ${_reda_out}/readme.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${_reda_pkg}/windows/licenses.txt.in ${_reda_out}/licenses.txt @ONLY NEWLINE_STYLE CRLF)

  reda_packaged_variant(didedu-reda)
  install(TARGETS didedu-reda-packaged RUNTIME DESTINATION .)
  install(FILES ${_reda_out}/readme.txt DESTINATION .)
  install(DIRECTORY DESTINATION bin)
  if(REDA_WEBVIEW2_LOADER)
    install(FILES ${REDA_WEBVIEW2_LOADER} DESTINATION . RENAME WebView2Loader.dll)
  endif()
  if(REDA_GEODATA)
    install(FILES ${_reda_geodata_files} DESTINATION bin)
    set(_reda_geodata_define "-DGEODATA=${REDA_GEODATA}")
  endif()

  find_program(REDA_MAKENSIS makensis)
  set(_reda_setup ${CMAKE_BINARY_DIR}/package/${REDA_PACKAGE_NAME}-${PROJECT_VERSION}-setup.exe)
  if(REDA_MAKENSIS)
    set(_reda_nsis_command ${REDA_MAKENSIS} -V2 -WX -NOCD
      "-DPRODUCT=${REDA_PRODUCT_NAME}"
      "-DPUBLISHER=${REDA_PUBLISHER}"
      -DIDENTIFIER=${REDA_IDENTIFIER}
      -DVERSION=${PROJECT_VERSION}
      -DEXE=$<TARGET_FILE_NAME:didedu-reda-packaged>
      -DAPP_EXE=$<TARGET_FILE:didedu-reda-packaged>
      -DAPP_ICON=${CMAKE_BINARY_DIR}/src/host/resources/app.ico
      -DREADME=${_reda_out}/readme.txt
      -DOUTFILE=${_reda_setup}
      ${_reda_loader_define}
      ${_reda_geodata_define}
      ${_reda_pkg}/windows/installer.nsi)
  else()
    set(_reda_nsis_command ${CMAKE_COMMAND} -E false)
    message(STATUS "makensis not found: the installer target will fail (apt-get install nsis)")
  endif()
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
    COMMAND ${CMAKE_COMMAND} -E echo "Windows installer ${_reda_loader_status}"
    COMMAND ${CMAKE_COMMAND} -E echo "Windows installer ${_reda_geodata_status}"
    COMMAND ${_reda_nsis_command}
    COMMAND ${CMAKE_COMMAND} -E echo "built ${_reda_setup}"
    DEPENDS ${_reda_pkg}/windows/installer.nsi ${_reda_out}/readme.txt
    VERBATIM)
  add_dependencies(installer didedu-reda-packaged)
  return()
endif()

# ---- Linux ----
string(TIMESTAMP REDA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP REDA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_reda_pkg}/linux/com.didedu.reda.metainfo.xml.in ${_reda_out}/${REDA_APP_ID}.metainfo.xml @ONLY)
configure_file(${_reda_pkg}/linux/changelog.Debian.in ${_reda_out}/changelog.Debian @ONLY)
configure_file(${_reda_pkg}/linux/copyright ${_reda_out}/copyright @ONLY)
# Debian wants the changelog compressed at the highest level, without a time stamp.
configure_file(${_reda_pkg}/linux/didedu-reda.1 ${_reda_out}/didedu-reda.1 COPYONLY)
execute_process(COMMAND gzip -9nf ${_reda_out}/changelog.Debian ${_reda_out}/didedu-reda.1 RESULT_VARIABLE _reda_gzip)
if(NOT _reda_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog and manual page failed")
endif()

reda_packaged_variant(didedu-reda)
reda_packaged_variant(reda-bridge)
install(TARGETS didedu-reda-packaged RUNTIME DESTINATION bin)
install(TARGETS reda-bridge-packaged RUNTIME DESTINATION lib/${REDA_PACKAGE_NAME})
install(FILES ${_reda_pkg}/linux/${REDA_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${_reda_out}/${REDA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/icon-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${REDA_APP_ID}.png)
endforeach()
install(FILES ${_reda_out}/didedu-reda.1.gz DESTINATION share/man/man1)
install(FILES ${_reda_out}/copyright ${_reda_out}/changelog.Debian.gz DESTINATION share/doc/${REDA_PACKAGE_NAME})
if(REDA_GEODATA)
  install(FILES ${_reda_geodata_files} DESTINATION share/${REDA_PACKAGE_NAME})
  set(REDA_GEODATA_README "The geodata the proxy core's rules need, GeoSite.dat and Country.mmdb, ship
in /usr/share/${REDA_PACKAGE_NAME}/; Didedu Reda copies them into the core's home before
each connect.")
else()
  set(REDA_GEODATA_README "This package was built without the geodata the proxy core's rules need,
GeoSite.dat and Country.mmdb. Until they are in /usr/share/${REDA_PACKAGE_NAME}/ (or beside
the mihomo program), connecting is refused with a message that names them.")
endif()
file(WRITE ${_reda_out}/README.Debian "Didedu Reda for Debian
----------------------

${REDA_GEODATA_README}
")
install(FILES ${_reda_out}/README.Debian DESTINATION share/doc/${REDA_PACKAGE_NAME})
message(STATUS "Debian package ${_reda_geodata_status}")

# The .deb: `cpack --config build/linux/CPackConfig.cmake` (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${REDA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${REDA_PUBLISHER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${REDA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${REDA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${REDA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop client for the Didedu proxy service
Didedu Reda signs you in at the service's portal, downloads your subscription
and lets you pick a node and a routing mode. It runs a proxy core (mihomo or a
compatible core, installed separately) in TUN mode with a configuration it
composes, and switches the system proxy off again when you disconnect or close
the window.")
# Libraries from the binaries; the fonts the page names after the Windows ones,
# which show its traffic figures whole at the window's size, and Chinese text.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
