# Installation: the executables, the desktop entry, the icons in the hicolor theme, the
# AppStream metainfo and the optional udev rule for the Fn key; and the Debian package
# (scripts/package runs cpack).
include(GNUInstallDirs)

set(MIRVO_APP_ID "mirvo-recorder")
set(MIRVO_SCREENSHOT_BASE_URL
    "https://raw.githubusercontent.com/mirvo/mirvo-recorder/main/docs" CACHE STRING
    "Where the README's screenshots (docs/) are published, for the AppStream metainfo")
set(MIRVO_LINUX_RESOURCES ${CMAKE_SOURCE_DIR}/resources/linux)

install(TARGETS mirvo-recorder mirvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Exec is the installed program's full path: KWin matches a client's executable with it.
set(MIRVO_INSTALLED_EXECUTABLE ${CMAKE_INSTALL_FULL_BINDIR}/mirvo-recorder)
configure_file(${MIRVO_LINUX_RESOURCES}/${MIRVO_APP_ID}.desktop
               ${CMAKE_BINARY_DIR}/${MIRVO_APP_ID}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${MIRVO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${MIRVO_LINUX_RESOURCES}/br.com.mirvo.Recorder.metainfo.xml
               ${CMAKE_BINARY_DIR}/br.com.mirvo.Recorder.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/br.com.mirvo.Recorder.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${MIRVO_ICON_DIR}/${MIRVO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${MIRVO_APP_ICON_SIZES})
  install(FILES ${MIRVO_ICON_DIR}/${MIRVO_APP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${MIRVO_APP_ID}.png)
endforeach()
install(FILES ${MIRVO_LINUX_RESOURCES}/70-mirvo-recorder-fn.rules
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${MIRVO_APP_ID}/udev)

# The Debian package. Depends comes from the shared libraries the executables link
# (dpkg-shlibdeps); the Qt plugins it needs (xcb, multimedia) live in those packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MIRVO_APP_ID})
set(CPACK_PACKAGE_VERSION ${MIRVO_VERSION_STRING})
set(CPACK_PACKAGE_VENDOR "Mirvo")
set(CPACK_PACKAGE_CONTACT "Mirvo <suporte@mirvo.com.br>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation into any app")
set(CPACK_PACKAGE_DESCRIPTION
    "Hold a shortcut, speak and release: the recording is transcribed by the Mirvo platform\nand the text is typed into the application where the cursor was.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pavucontrol")
include(CPack)
