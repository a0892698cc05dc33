# Debian packages, one per install component (scripts/package builds them):
#   libtarnix1     lib      the shared library
#   libtarnix-dev  dev      header, .so link, pkg-config file, CMake package, section 3 pages
#   tarnix-tools   tools    tarnix, tarnix-devsim, their man pages, bash completion
#   velmora        velmora  Velmora, its man page, desktop entry and icons
# Dependencies on system libraries come from dpkg-shlibdeps, those between the
# four from the component dependencies below.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools velmora)
set(CPACK_PACKAGE_NAME tarnix)
set(CPACK_PACKAGE_VENDOR "Tarnix developers")
# A placeholder address until the project has one of its own; packagers set their own.
set(TARNIX_PACKAGE_MAINTAINER "Tarnix developers <tarnix@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${TARNIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays out of the packages, as Debian's own builds strip it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# libtarnix1 carries a shlibs file, so that other packages' dependencies on it
# can be computed too.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# libtarnix.so.1, which the programs need, is packaged apart (libtarnix1, a
# component dependency): dpkg-shlibdeps finds it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/tarnix")

set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_TOOLS_DEPENDS lib)
set(CPACK_COMPONENT_VELMORA_DEPENDS lib)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtarnix1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "device control library for serial-to-Ethernet device servers
Tarnix finds device servers on the LAN or at one address, reads their
settings and tables, logs in to them, writes their configuration and
uploads images, through a flat C interface.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtarnix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "device control library for serial-to-Ethernet device servers (development files)
The header tarnix.h, the libtarnix.so link, the pkg-config file tarnix.pc,
the CMake package Tarnix (target Tarnix::tarnix) and the reference pages
libtarnix(3) and those of the exports.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tarnix-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool and device emulator for serial-to-Ethernet device servers
tarnix finds, queries, configures and upgrades device servers from the
command line and scripts; tarnix-devsim plays device servers on this host
for development and tests without hardware.")
set(CPACK_DEBIAN_VELMORA_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_VELMORA_PACKAGE_SECTION net)
set(CPACK_DEBIAN_VELMORA_DESCRIPTION "administration program for serial-to-Ethernet device servers
Velmora lists the device servers that a search finds, edits their network,
serial and system settings and loads application, kernel and firmware
images into them.")

include(CPack)
