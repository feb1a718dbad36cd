# The Debian packages the build needs (dpkg-dev and file for cpack's Debian package; libacl1-dev
# and libattr1-dev for the access control lists and extended attributes a replaced file keeps),
# those the window needs at run time, and those the package check of scripts/test.sh needs.
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libjpeg62-turbo-dev libacl1-dev libattr1-dev
                libgtest-dev pkg-config dpkg-dev file)
# qt6-translations-l10n: Qt's own dialog texts in Chinese; qt6-wayland: a native Wayland window.
RUN_PACKAGES=(qt6-qpa-plugins qt6-translations-l10n qt6-wayland fonts-noto-cjk)
CHECK_PACKAGES=(desktop-file-utils appstream lintian)
