# The Debian packages the build needs (dpkg-dev and file for cpack's Debian package; the colour
# profiles of icc-profiles-free, colord-data and libgs-common are the tests' sources), those the
# window needs at run time, and those the package check of scripts/test.sh needs.
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libjpeg62-turbo-dev liblcms2-dev libgtest-dev pkg-config
                dpkg-dev file icc-profiles-free colord-data libgs-common)
# qt6-translations-l10n: Qt's own dialog texts in Chinese; qt6-wayland: a native Wayland window.
RUN_PACKAGES=(qt6-qpa-plugins qt6-translations-l10n qt6-wayland fonts-noto-cjk)
CHECK_PACKAGES=(desktop-file-utils appstream lintian)
