# The Debian packages each command needs, sourced by the scripts beside this one.
# To build the program (libacl1-dev and libattr1-dev for the access control lists and extended
# attributes a replaced file keeps, liblcms2-dev for colour profiles):
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libjpeg62-turbo-dev libacl1-dev libattr1-dev
                liblcms2-dev pkg-config)
# To build and run the tests, on top of the build's (bash-completion for the test of the
# completion file; the colour profiles of icc-profiles-free, colord-data and libgs-common are the
# sources of the colour tests; the others make and mount the file systems a target is replaced
# on: XFS, Btrfs, and FAT, exFAT and NTFS through FUSE, as on cards, sticks and other systems'
# disks):
TEST_PACKAGES=(libgtest-dev bash-completion icc-profiles-free colord-data libgs-common
               xfsprogs btrfs-progs dosfstools fusefat exfatprogs exfat-fuse ntfs-3g)
# At run time. qt6-translations-l10n: Qt's own dialog texts in Chinese; qt6-wayland: a native
# Wayland window.
RUN_PACKAGES=(qt6-qpa-plugins qt6-translations-l10n qt6-wayland fonts-noto-cjk)
# To make the Debian package (dpkg-dev and file for cpack) and check it:
CHECK_PACKAGES=(dpkg-dev file desktop-file-utils appstream lintian)
# To check the layout of the C++ files (scripts/check-format.sh):
FORMAT_PACKAGES=(clang-format)
# What the README's "Install" has a fresh machine install, in this order: git for the clone, the
# build's packages, cpack's, and the font the window's labels need. tests/readme.sh checks that
# the README's apt-get line names exactly these.
INSTALL_PACKAGES=(git "${BUILD_PACKAGES[@]}" dpkg-dev file fonts-noto-cjk)
# To build the Windows program on Debian and run its tests under Wine (scripts/windows*.sh):
# MinGW-w64's compilers with POSIX threads, NASM for libjpeg-turbo's SIMD code, dpkg-dev to
# unpack Debian's source packages, googletest's sources, Wine (wine64 is its loader alone; the
# wine, wineserver and winedbg commands are in wine) with a screen of its own (Xvfb) and
# xdotool to drive the window, xwd and netpbm for its screenshot and pictures, python3 to make
# and read them, wixl to make the installer, zip for the program alone, and the colour profiles
# that the colour tests read, as on Linux.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools nasm cmake make dpkg-dev googletest
                  wine wine64 xvfb xdotool x11-apps netpbm python3 procps fonts-noto-cjk wixl zip
                  icc-profiles-free colord-data libgs-common)
