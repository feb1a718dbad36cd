# The Debian packages the build needs, and those the window needs at run time.
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libjpeg62-turbo-dev libgtest-dev pkg-config)
RUN_PACKAGES=(qt6-qpa-plugins fonts-noto-cjk)
