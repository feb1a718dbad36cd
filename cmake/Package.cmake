# The Debian package: `cpack -G DEB` (or plain `cpack`) in a Release build folder makes
# trevanik_<version>-<revision>_<arch>.deb from what cmake/Install.cmake installs, under /usr.
# The shared libraries the binary links are found by dpkg-shlibdeps (package dpkg-dev); what it
# cannot see is named here. Included after cmake/Install.cmake, which reads the revision from
# packaging/changelog.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trevanik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Trevanik developers")
set(CPACK_PACKAGE_CONTACT "Trevanik developers <trevanik@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stretch pictures to an exact size and save them as JPEG")
# Lines of the long description stay under 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Trevanik resizes one picture, or every *.jpg, *.jpeg and *.bmp picture of
a folder, to exactly the width and height given in pixels, ignoring the
aspect ratio, and writes each one as a JPEG file of quality 75. A picture it
fails on is reported and never damaged.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TREVANIK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://trevanik.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every label of the window is Chinese: without a CJK font it shows only empty boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
# Qt's Wayland platform plugin (without it a Wayland session runs the window through XWayland)
# and Qt's own translations of the standard texts of its dialogs. The X11 plugin comes
# with libqt6gui6, which shlibdeps finds; qt6-qpa-plugins holds only the VNC and touch plugins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
