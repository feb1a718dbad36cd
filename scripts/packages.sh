# The Debian packages the build needs (dpkg-dev and file for cpack's Debian package), those the
# window needs at run time, and those the package check of scripts/test.sh needs
# (bash-completion for the test of the completion file).
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libjpeg62-turbo-dev libgtest-dev pkg-config dpkg-dev file)
# qt6-translations-l10n: Qt's own dialog texts in Chinese; qt6-wayland: a native Wayland window.
RUN_PACKAGES=(qt6-qpa-plugins qt6-translations-l10n qt6-wayland fonts-noto-cjk)
CHECK_PACKAGES=(desktop-file-utils appstream lintian bash-completion)
