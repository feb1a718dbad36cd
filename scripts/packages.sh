# The Debian packages the build needs, and those the window needs at run time.
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libjpeg62-turbo-dev libgtest-dev pkg-config)
# qt6-translations-l10n: Qt's own dialog texts in Chinese; qt6-wayland: a native Wayland window.
RUN_PACKAGES=(qt6-qpa-plugins qt6-translations-l10n qt6-wayland fonts-noto-cjk)
