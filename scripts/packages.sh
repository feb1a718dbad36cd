# The Debian packages the build needs (dpkg-dev and file for cpack's Debian package), those the
# window needs at run time, and those the package check of scripts/test.sh needs.
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libjpeg62-turbo-dev libgtest-dev pkg-config dpkg-dev file)
RUN_PACKAGES=(qt6-qpa-plugins fonts-noto-cjk)
CHECK_PACKAGES=(desktop-file-utils appstream lintian)
