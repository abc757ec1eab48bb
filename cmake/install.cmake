# What `cmake --install` puts where, and the two packages built from it:
#   Linux:   <prefix>/bin/didedu-reda; <prefix>/lib/didedu-reda/ with reda-bridge, reda-core-guard and the proxy
#            core mihomo; the geodata in share/didedu-reda; the desktop entry, hicolor icons, AppStream metainfo
#            and the Debian docs (with the core's notices); `cpack` makes the .deb from the same rules.
#   Windows: didedu-reda.exe, readme.txt, bin\ with mihomo.exe and the geodata, licenses\ (and
#            WebView2Loader.dll when given); the `installer` target makes the NSIS setup program.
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

# What the packages carry beside our own programs, each from a folder the
# build makes (scripts/build-core.sh, build-geodata.sh, core-source.sh) unless
# given on the command line (scripts/package.sh passes them at every run, so a
# folder given once does not stay): the proxy core, the geodata its rules need
# (GeoSite.dat, Country.mmdb; the host copies them into the core's home before
# each start, so a first connect never waits for a download), and the core's
# licence and notices. Missing pieces leave a package without them, and the
# package says so.
set(REDA_GEODATA "" CACHE PATH "Folder holding GeoSite.dat and Country.mmdb to ship; empty: build/geodata")
set(REDA_CORE "" CACHE FILEPATH "The proxy core to ship; empty: build/core/mihomo (Windows: build/core/windows/mihomo.exe)")
set(REDA_CORE_DIST "" CACHE PATH "Folder with the core's licence and notices; empty: build/core/dist")
set(_reda_geodata_dir "${REDA_GEODATA}")
if(NOT _reda_geodata_dir AND EXISTS "${CMAKE_SOURCE_DIR}/build/geodata/GeoSite.dat")
  set(_reda_geodata_dir "${CMAKE_SOURCE_DIR}/build/geodata")
endif()
set(_reda_geodata_files "")
if(_reda_geodata_dir)
  foreach(name GeoSite.dat Country.mmdb)
    if(NOT EXISTS "${_reda_geodata_dir}/${name}")
      message(FATAL_ERROR "GEODATA: ${_reda_geodata_dir}/${name} does not exist")
    endif()
    list(APPEND _reda_geodata_files "${_reda_geodata_dir}/${name}")
  endforeach()
  set(GEODATA_NOTE "")
  set(_reda_geodata_status "with GeoSite.dat and Country.mmdb from ${_reda_geodata_dir}")
else()
  set(_reda_geodata_status "WITHOUT geodata: GeoSite.dat and Country.mmdb are missing (scripts/build-geodata.sh or GEODATA=DIR)")
endif()
set(_reda_core "${REDA_CORE}")
if(WIN32)
  set(_reda_core_default "${CMAKE_SOURCE_DIR}/build/core/windows/mihomo.exe")
else()
  set(_reda_core_default "${CMAKE_SOURCE_DIR}/build/core/mihomo")
endif()
if(NOT _reda_core AND EXISTS "${_reda_core_default}")
  set(_reda_core "${_reda_core_default}")
endif()
if(_reda_core AND NOT EXISTS "${_reda_core}")
  message(FATAL_ERROR "CORE: ${_reda_core} does not exist")
endif()
set(_reda_core_dist "${REDA_CORE_DIST}")
if(NOT _reda_core_dist AND EXISTS "${CMAKE_SOURCE_DIR}/build/core/dist/NOTICES.txt")
  set(_reda_core_dist "${CMAKE_SOURCE_DIR}/build/core/dist")
endif()
if(_reda_core)
  set(_reda_core_status "with the proxy core ${_reda_core}")
else()
  set(_reda_core_status "WITHOUT the proxy core (scripts/build-core.sh builds it)")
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
  if(NOT _reda_geodata_files)
    set(GEODATA_NOTE "
This copy was built without the geodata files the proxy core's rules need,
GeoSite.dat and Country.mmdb. Until they are in the bin folder (beside
mihomo.exe), connecting is refused with a message that names them.
")
  endif()
  set(CORE_NOTE "")
  if(NOT _reda_core)
    set(CORE_NOTE "
This copy was built without the proxy core. Put mihomo.exe (or a compatible
core, saved under that name) into the bin folder before connecting.
")
  endif()
  configure_file(${_reda_pkg}/windows/readme.txt.in ${_reda_out}/readme.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${_reda_pkg}/windows/licenses.txt.in ${_reda_out}/licenses.txt @ONLY NEWLINE_STYLE CRLF)

  reda_packaged_variant(didedu-reda)
  install(TARGETS didedu-reda-packaged RUNTIME DESTINATION ${REDA_INSTALL_APP_DIR})
  install(FILES ${_reda_out}/readme.txt DESTINATION .)
  install(DIRECTORY DESTINATION ${REDA_INSTALL_PROGRAM_DIR})
  if(REDA_WEBVIEW2_LOADER)
    install(FILES ${REDA_WEBVIEW2_LOADER} DESTINATION . RENAME WebView2Loader.dll)
  endif()
  if(_reda_geodata_files)
    install(FILES ${_reda_geodata_files} DESTINATION ${REDA_INSTALL_DATA_DIR})
    set(_reda_geodata_define "-DGEODATA=${_reda_geodata_dir}")
  endif()
  set(_reda_core_define "")
  if(_reda_core)
    install(PROGRAMS ${_reda_core} DESTINATION ${REDA_INSTALL_PROGRAM_DIR} RENAME mihomo.exe)
    set(_reda_core_define "-DCORE=${_reda_core}")
  endif()
  set(_reda_dist_define "")
  if(_reda_core_dist)
    configure_file(${_reda_core_dist}/NOTICES.txt ${_reda_out}/mihomo-notices.txt COPYONLY)
    configure_file(${_reda_core_dist}/LICENSE.mihomo ${_reda_out}/mihomo-license.txt COPYONLY)
    install(FILES ${_reda_out}/licenses.txt ${_reda_out}/mihomo-notices.txt ${_reda_out}/mihomo-license.txt
      DESTINATION licenses)
    set(_reda_dist_define "-DLICENSES=${_reda_out}")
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
      ${_reda_core_define}
      ${_reda_dist_define}
      ${_reda_pkg}/windows/installer.nsi)
  else()
    set(_reda_nsis_command ${CMAKE_COMMAND} -E false)
    message(STATUS "makensis not found: the installer target will fail (apt-get install nsis)")
  endif()
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
    COMMAND ${CMAKE_COMMAND} -E echo "Windows installer ${_reda_loader_status}"
    COMMAND ${CMAKE_COMMAND} -E echo "Windows installer ${_reda_geodata_status}"
    COMMAND ${CMAKE_COMMAND} -E echo "Windows installer ${_reda_core_status}"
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
install(TARGETS didedu-reda-packaged RUNTIME DESTINATION ${REDA_INSTALL_APP_DIR})
install(TARGETS reda-bridge-packaged RUNTIME DESTINATION ${REDA_INSTALL_HELPER_DIR})
install(TARGETS reda-core-guard RUNTIME DESTINATION ${REDA_INSTALL_PROGRAM_DIR})
# The core, where only this package looks for it (not on PATH, where another
# package's core may be). The maintainer scripts give it to one group and
# grant it its network capabilities.
set(REDA_CORE_GROUP ${REDA_PACKAGE_NAME})
if(_reda_core)
  install(PROGRAMS ${_reda_core} DESTINATION ${REDA_INSTALL_PROGRAM_DIR} RENAME mihomo)
  install(FILES ${_reda_pkg}/linux/lintian-overrides DESTINATION share/lintian/overrides RENAME ${REDA_PACKAGE_NAME})
endif()
if(_reda_core_dist)
  configure_file(${_reda_core_dist}/NOTICES.txt ${_reda_out}/mihomo-notices.txt COPYONLY)
  execute_process(COMMAND gzip -9nf ${_reda_out}/mihomo-notices.txt RESULT_VARIABLE _reda_gzip)
  install(FILES ${_reda_out}/mihomo-notices.txt.gz DESTINATION share/doc/${REDA_PACKAGE_NAME})
endif()
install(FILES ${_reda_pkg}/linux/${REDA_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${_reda_out}/${REDA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/icon-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${REDA_APP_ID}.png)
endforeach()
install(FILES ${_reda_out}/didedu-reda.1.gz DESTINATION share/man/man1)
install(FILES ${_reda_out}/copyright ${_reda_out}/changelog.Debian.gz DESTINATION share/doc/${REDA_PACKAGE_NAME})
if(_reda_geodata_files)
  install(FILES ${_reda_geodata_files} DESTINATION ${REDA_INSTALL_DATA_DIR})
  set(REDA_GEODATA_README "The geodata the proxy core's rules need, GeoSite.dat and Country.mmdb, ship
in /usr/share/${REDA_PACKAGE_NAME}/; Didedu Reda copies them into the core's home before
each connect.")
else()
  set(REDA_GEODATA_README "This package was built without the geodata the proxy core's rules need,
GeoSite.dat and Country.mmdb. Until they are in /usr/share/${REDA_PACKAGE_NAME}/ (or beside
the mihomo program), connecting is refused with a message that names them.")
endif()
if(_reda_core)
  set(REDA_CORE_README "The proxy core
--------------

The package carries its own proxy core, mihomo, at
/usr/lib/${REDA_PACKAGE_NAME}/mihomo (not on PATH). TUN mode needs network rights, so the
package gives that program the capabilities cap_net_admin and cap_net_bind_service
and lets only the members of the system group \"${REDA_CORE_GROUP}\" run it: anyone who
could start it could change the machine's routing. To use Didedu Reda, join the
group, then log out and in again:

    sudo usermod -aG ${REDA_CORE_GROUP} \"$USER\"

Until then, connecting stops at once with a message that says this.

Where the file system cannot hold file capabilities, installing says so, and
so does the app when you connect. An administrator may change the program's
owner, group or mode with dpkg-statoverride; the package keeps such a setting.

The core is free software under the GNU General Public License, version 3
(/usr/share/common-licenses/GPL-3). The notices of the libraries built into it
are in mihomo-notices.txt.gz beside this file, and its complete source is
published beside this package as mihomo-<version>-source.tar.xz (see
copyright).")
else()
  set(REDA_CORE_README "This package was built without a proxy core. Put mihomo on PATH (or point
DIZOZE_ROVADE at it) and give it the network capabilities:

    sudo setcap cap_net_admin,cap_net_bind_service=+ep \"$(command -v mihomo)\"")
endif()
file(WRITE ${_reda_out}/README.Debian "Didedu Reda for Debian
----------------------

${REDA_GEODATA_README}

${REDA_CORE_README}
")
configure_file(${_reda_pkg}/linux/postinst.in ${_reda_out}/postinst @ONLY)
install(FILES ${_reda_out}/README.Debian DESTINATION share/doc/${REDA_PACKAGE_NAME})
message(STATUS "Debian package ${_reda_geodata_status}")
message(STATUS "Debian package ${_reda_core_status}")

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
and lets you pick a node and a routing mode. It runs its proxy core (mihomo,
which the package carries) in TUN mode with a configuration it composes, and
switches the system proxy off again when you disconnect or close the window.
Members of the group didedu-reda may run the core.")
# Libraries from the binaries; the fonts the page names after the Windows ones,
# which show its traffic figures whole at the window's size, and Chinese text.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core, fonts-noto-cjk, adduser, libcap2-bin")
# The group and the core's capabilities (postinst).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_reda_out}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
