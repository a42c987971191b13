# The Debian package, built by `cpack` in the build folder: brushwick_VERSION_ARCH.deb, installing under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brushwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvelle)
set(CPACK_PACKAGE_CONTACT "Brushwick developers <brushwick@orvelle.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "empties folders of the files that name masks select")
set(CPACK_PACKAGE_DESCRIPTION
    "Brushwick reads a plain-text configuration that names folders, file-name
masks and two switches for each, then walks every folder and deletes the
files the masks select, or, in Test Mode, only lists them. It counts what
it selects and can log every file and every failed deletion. It never
deletes a folder and never follows a symbolic link out of the tree.
It runs in a small Qt window, or unattended on Qt's offscreen platform
from cron or a systemd timer, with an exit status that tells how the run
went. brushwick-sign makes the publisher key and signs releases for
Brushwick's signed self-update.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps reads the libraries the programs link and writes the Depends line from them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
