# The files of the installed trainer beyond its binary (desktop entry, icons, AppStream
# metainfo) and the Debian package that CPack makes of them:
#   cmake --build <dir> --target package   ->  orvelin_<version>_<arch>.deb
# Configure the package build with ORVELIN_BUILD_TESTS=OFF and ORVELIN_BUILD_BENCH=OFF: the
# package target builds everything the build has before it installs.
if(NOT TARGET orvelin)
  return()
endif()

include(GNUInstallDirs)

# One id names the desktop entry, the icon and the metainfo, so that software centres and
# desktops match them to each other.
set(ORVELIN_APP_ID io.github.orvelin.Orvelin)
set(_orvelin_svg ${CMAKE_SOURCE_DIR}/src/main/orvelin.svg)
set(_orvelin_metainfo ${CMAKE_SOURCE_DIR}/packaging/${ORVELIN_APP_ID}.metainfo.xml)
set(_orvelin_desktop ${CMAKE_SOURCE_DIR}/src/main/orvelin.desktop)

install(FILES ${_orvelin_desktop}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME ${ORVELIN_APP_ID}.desktop)
install(FILES ${_orvelin_svg}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${ORVELIN_APP_ID}.svg)
install(FILES ${_orvelin_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# A bitmap icon for desktops and software centres that do not render SVG. ImageMagick is no
# substitute: Debian's reads SVG through rsvg-convert itself, or not at all.
find_program(ORVELIN_RSVG_CONVERT rsvg-convert)
if(ORVELIN_RSVG_CONVERT)
  set(_orvelin_png ${CMAKE_BINARY_DIR}/packaging/icons/256x256/${ORVELIN_APP_ID}.png)
  add_custom_command(
    OUTPUT ${_orvelin_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/256x256
    COMMAND ${ORVELIN_RSVG_CONVERT} --width 256 --height 256 --format png
            --output ${_orvelin_png} ${_orvelin_svg}
    DEPENDS ${_orvelin_svg}
    COMMENT "Rendering the 256x256 application icon"
    VERBATIM)
  add_custom_target(orvelin_icon_png ALL DEPENDS ${_orvelin_png})
  install(FILES ${_orvelin_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
else()
  message(STATUS "rsvg-convert (librsvg2-bin) not found: only the scalable icon is installed")
endif()

# Checks of the metadata, where the validators are installed (appstream, desktop-file-utils).
if(ORVELIN_BUILD_TESTS)
  find_program(ORVELIN_APPSTREAMCLI appstreamcli)
  if(ORVELIN_APPSTREAMCLI)
    add_test(NAME packaging.metainfo_is_valid
             COMMAND ${ORVELIN_APPSTREAMCLI} validate --no-net ${_orvelin_metainfo})
  endif()
  find_program(ORVELIN_DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(ORVELIN_DESKTOP_FILE_VALIDATE)
    # The validator wants the file under its installed name; a warning fails the check too.
    add_test(NAME packaging.desktop_entry_is_valid
             COMMAND ${CMAKE_COMMAND} -DVALIDATOR=${ORVELIN_DESKTOP_FILE_VALIDATE}
                     -DDESKTOP_FILE=${_orvelin_desktop} -DAPP_ID=${ORVELIN_APP_ID}
                     -DWORK_DIR=${CMAKE_BINARY_DIR}/packaging/desktop_check
                     -P ${CMAKE_SOURCE_DIR}/packaging/validate_desktop_entry.cmake)
  endif()
endif()

# ---- Debian package ---------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ORVELIN developers")
set(CPACK_PACKAGE_CONTACT "ORVELIN developers <orvelin@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "acupuncture needle insertion trainer")
set(CPACK_PACKAGE_DESCRIPTION
    "ORVELIN (Acupuncture Trainer) measures the insertion depth and angle of an acupuncture
needle in a silicone practice block, seen from the side by a camera between two printed QR
markers. It offers practice and test modes, a practical exam judged against configured
tolerances with results saved as CSV, and an editor for exam configuration files. All texts
are Japanese. 'orvelin --demo' runs it on a simulated camera. 'orvelin-report' (also in the
desktop entry's actions) makes a printable PDF progress report from the exam results files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the Qt and OpenCV libraries the binary links and names the packages that
# ship them with their minimum versions, so the list follows whatever Qt and OpenCV the package
# is built against. The CJK font and Qt's Japanese translations are loaded at run time, where
# shlibdeps cannot see them; without the font every Japanese text is drawn as boxes, without the
# translations Qt's own buttons and dialogs speak English. The C library's messages (the reason
# at the end of a failed save) are in libc-l10n and need a Japanese locale, which locales
# generates or locales-all ships; without them the reason stays English.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-noto-cjk, qt6-translations-l10n, libc-l10n, locales | locales-all")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "\\\\.swp$")

include(CPack)
