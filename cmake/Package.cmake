# `cpack -G DEB` in a Release build makes kelvane_<version>_<arch>.deb: what `cmake --install`
# puts under /usr (the program stripped, the desktop entry, the icons, the metainfo and the
# manual page). The libraries it needs come from dpkg-shlibdeps; the rest is named here: the
# window font (src/ui/common/WindowFont.cpp) and Qt's Wayland plugin for Wayland sessions.
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_CONTACT "Kelvane developers <developers@kelvane.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://kelvane.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "chat with a small group on one network, without a chat server")
set(CPACK_PACKAGE_DESCRIPTION
  "Kelvane is a desktop chat for a small group of people on one network.\n\
One participant hosts the conversation (the program listens on TCP port\n\
5100) and the others join it as members by the host's address; no other\n\
server is needed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)

# The window's package holds the component kelvane only; kelvane-host's files are the
# component kelvane-host.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};kelvane;/")

include(CPack)
