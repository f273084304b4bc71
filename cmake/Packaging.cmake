# Installing the program as a Linux desktop expects it, and the Debian package built from that.
include(GNUInstallDirs)

# Folders are made with the modes Debian gives them, whatever the umask of whoever installs or packs.
set(directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                          WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${directory_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${directory_permissions})

install(TARGETS oskrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, or cmake --install --strip) strips the way Debian's packages are
# stripped: the compiler's .comment and .note sections go as well.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            --strip-unneeded
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/oskrel\"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"strip failed on bin/oskrel\")
    endif()
  endif()")

set(data ${PROJECT_SOURCE_DIR}/data)
set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)

# AppStream 1.0 names the developer in a <developer> element, which Debian 12's AppStream (0.16)
# reports as an unknown tag; the <developer_name> that 0.16 reads is deprecated in 1.0. The
# metainfo is written for the AppStream of the machine it is built on, looked for at every
# configure (it may have been installed since), in 1.0's form where there is none.
# -DOSKREL_APPSTREAM_VERSION=... names the version to write for instead.
set(OSKREL_APPSTREAM_VERSION "" CACHE STRING
    "The AppStream version whose form the metainfo is written in (empty: the one installed)")
set(appstream_version ${OSKREL_APPSTREAM_VERSION})
if(NOT appstream_version)
  set(appstream_version 1.0)
  unset(APPSTREAMCLI_PROGRAM CACHE)
  find_program(APPSTREAMCLI_PROGRAM appstreamcli)
  if(APPSTREAMCLI_PROGRAM)
    execute_process(COMMAND ${APPSTREAMCLI_PROGRAM} --version
                    OUTPUT_VARIABLE appstream_says ERROR_QUIET)
    string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" appstream_number "${appstream_says}")
    if(appstream_number)
      set(appstream_version ${appstream_number})
    endif()
  endif()
endif()
if(appstream_version VERSION_LESS 1.0)
  set(OSKREL_METAINFO_DEVELOPER "  <developer_name>The Oskrel developers</developer_name>")
else()
  string(JOIN "\n" OSKREL_METAINFO_DEVELOPER
    "  <developer id=\"org.oskrel\">"
    "    <name>The Oskrel developers</name>"
    "  </developer>")
endif()
# Both carry the version and its day.
configure_file(${data}/${OSKREL_APP_ID}.metainfo.xml.in ${generated}/${OSKREL_APP_ID}.metainfo.xml
               @ONLY)
configure_file(${data}/oskrel.6.in ${generated}/oskrel.6 @ONLY)

install(FILES ${data}/${OSKREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${OSKREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${data}/icons/${OSKREL_APP_ID}.svg DESTINATION ${icons}/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${data}/icons/${size}x${size}/${OSKREL_APP_ID}.png
          DESTINATION ${icons}/${size}x${size}/apps)
endforeach()

# The manual page and the changelog go in compressed, as Debian ships them; -n keeps the archive
# reproducible.
set(compressed)
foreach(document ${generated}/oskrel.6 ${data}/changelog)
  get_filename_component(name ${document} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${document} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${document}
    COMMENT "Compressing ${name}")
  list(APPEND compressed ${copy}.gz)
endforeach()
add_custom_target(oskrel_documents ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/oskrel.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# What Debian asks of a package and no other install wants: the licence as its copyright file and
# a native package's changelog in Debian's format. Only cpack installs them.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright
        COMPONENT debian EXCLUDE_FROM_ALL)

# cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME oskrel)
set(CPACK_PACKAGE_VENDOR "The Oskrel developers")
set(CPACK_PACKAGE_CONTACT "The Oskrel developers <developers@oskrel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wireframe cube turning in perspective")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Oskrel opens one window and shows a wireframe cube that turns about all"
  "three axes at once, seen in perspective, in bright green lines on a very"
  "dark green background. Its pace follows the display's refresh, and it"
  "runs until the window is closed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything a plain install gets, and the Debian files besides.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
# The same commit makes the same .deb, byte for byte: every file and both archives carry the
# release's moment, as dpkg-buildpackage dates a package by its changelog. A SOURCE_DATE_EPOCH
# of the caller's own still wins.
set(release_epoch_config ${CMAKE_CURRENT_BINARY_DIR}/CPackReleaseEpoch.cmake)
file(WRITE ${release_epoch_config}
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
  "  set(ENV{SOURCE_DATE_EPOCH} ${OSKREL_RELEASE_EPOCH})\n"
  "endif()\n")
# A cross-built package is for the machine it was built for: dpkg names that machine's
# architecture from the compiler's triplet (aarch64-linux-gnu: arm64), and dpkg-shlibdeps then
# looks for the libraries the program links among that architecture's packages.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_CXX_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE target_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT target_architecture)
    message(FATAL_ERROR "dpkg-architecture (Debian's dpkg-dev) names no Debian architecture for "
                        "${CMAKE_CXX_LIBRARY_ARCHITECTURE}, which the package must carry")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${target_architecture})
  file(APPEND ${release_epoch_config}
    "set(ENV{DEB_HOST_ARCH} ${target_architecture})\n"
    "set(ENV{DEB_HOST_MULTIARCH} ${CMAKE_CXX_LIBRARY_ARCHITECTURE})\n")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${release_epoch_config})
# Its three members are packed again with modes that don't follow the umask.
find_program(AR_PROGRAM NAMES ar)
set(CPACK_OSKREL_AR ${AR_PROGRAM})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DirectoryModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/RepackDeb.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://oskrel.org/)
# The libraries it links come from dpkg-shlibdeps. SDL opens OpenGL (GLX on X11, EGL on Wayland)
# itself, at run time, so those are named here: no package SDL depends on brings EGL.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libegl1")
include(CPack)
