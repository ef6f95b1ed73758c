# `cpack -G DEB` in a Release build makes one Debian package per component, named
# <package>_<version>_<arch>.deb, with what `cmake --install` puts under /usr:
#   kelvane       the window program (stripped), its desktop entry, icons, metainfo, manual page
#   kelvane-host  the host without a window, its systemd unit and manual page (when built)
# Each carries its copyright file and changelog (data/CMakeLists.txt). The libraries a program
# needs come from dpkg-shlibdeps; the rest is named here.
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "The Kelvane developers")
set(CPACK_PACKAGE_CONTACT "${KELVANE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://kelvane.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelvane)
if(TARGET kelvane-host)
  list(APPEND CPACK_COMPONENTS_ALL kelvane-host)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories 0755, files 0644 or 0755, as Debian's policy has them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The window: its font (src/ui/common/WindowFont.cpp) and Qt's Wayland plugin for Wayland sessions.
set(CPACK_DEBIAN_KELVANE_PACKAGE_NAME kelvane)
set(CPACK_DEBIAN_KELVANE_PACKAGE_DEPENDS "fonts-ipafont-gothic | fonts-noto-cjk")
set(CPACK_DEBIAN_KELVANE_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_COMPONENT_KELVANE_DESCRIPTION
  "chat with a small group on one network, without a chat server\n\
Kelvane is a desktop chat for a small group of people on one network.\n\
One participant hosts the conversation (the program listens on TCP port\n\
5100) and the others join it as members by the host's address or name;\n\
no other server is needed. The conversation can be saved to a file.")

# The host without a window: the TLS of its IRC link and of its browser page is Qt's, which
# loads OpenSSL at run time, and its history is written through Qt SQL's SQLite driver, a
# plugin that Qt loads at run time too (dpkg-shlibdeps sees libQt6Sql and Qt WebSockets,
# which it links, not these).
set(CPACK_DEBIAN_KELVANE-HOST_PACKAGE_NAME kelvane-host)
set(CPACK_DEBIAN_KELVANE-HOST_PACKAGE_DEPENDS "libssl3, libqt6sql6-sqlite")
set(CPACK_COMPONENT_KELVANE-HOST_DESCRIPTION
  "always-on host for Kelvane chat rooms, with an IRC link\n\
kelvane-host is the host of a Kelvane conversation without a window, for a\n\
small always-on machine: it listens on TCP port 5100, keeps the members'\n\
names, announces arrivals and departures and relays every line, exactly as\n\
the Kelvane window does in host mode. It runs as a systemd service and can\n\
link its room to one IRC channel, so that people on IRC and in other rooms\n\
linked to the same channel take part in one conversation, and can serve a\n\
page on which anybody joins the room from a web browser.")

include(CPack)
