# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in the build directory writes
# quarvel_VERSION_ARCH.deb. Its dependencies come from the binaries' shared
# libraries (dpkg-shlibdeps). It has no maintainer scripts: the MIME,
# desktop and icon caches are refreshed by the triggers that
# shared-mime-info, desktop-file-utils and the icon theme register on the
# directories this package installs into.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Quarvel developers")
set(CPACK_PACKAGE_CONTACT "Quarvel developers <developers@${QUARVEL_SITE_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reader and extractor for RB e-books")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quarvel opens e-books in the RB container format, checks their header and\n"
  "shows their title, author, publisher, genre and producing program. It\n"
  "extracts every file a book holds into a directory beside it, inflating\n"
  "compressed pages, and gives the images of RocketPublisher books PNG names.\n"
  "\n"
  "It also writes a book as an EPUB file that current e-readers open.\n"
  "\n"
  "The package holds the desktop window quarvel, which also extracts or\n"
  "converts a book without any interaction, the command-line tool\n"
  "quarvel-cli for scripts, and quarvel-thumbnailer, which shows the covers\n"
  "of RB books in file managers, and in /usr/share/quarvel plugins that make\n"
  "calibre read, write and convert RB books with Quarvel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${QUARVEL_SITE_HOST}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries: the fonts the thumbnailer draws plain covers with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# The calibre plugins run in calibre.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "calibre")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Files and directories as Debian wants them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
