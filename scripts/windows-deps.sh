#!/usr/bin/env bash
# Builds, for 64-bit Windows and as static libraries, what the program links beyond the system:
# libjpeg-turbo and Little CMS from Debian's own source packages (the versions, and the patches,
# of the Linux build), and GoogleTest from Debian's googletest package for the tests. Everything
# goes into the folder given (build/windows-deps by default): the sources, a private package
# index that leaves the system's untouched, and the installed libraries under prefix/. A folder
# that holds them already is kept as it is.
#
# Usage: scripts/windows-deps.sh [FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
deps="$(mkdir -p "${1:-$here/build/windows-deps}" && cd "${1:-$here/build/windows-deps}" && pwd)"
prefix="$deps/prefix"
toolchain="$here/cmake/mingw-w64.cmake"
jobs="$(nproc)"
stamp="$deps/built"
# What the stamp records: a change to any of these builds the libraries again.
wanted="libjpeg-turbo lcms2 googletest $(dpkg-query -W -f='${Version}' googletest) $(sha1sum "$0" "$toolchain" | cut -c1-12 | tr '\n' ' ')"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
rm -rf "$prefix" "$deps/src" "$deps/work"
mkdir -p "$deps/src" "$deps/work" "$prefix"

# The source packages, through an index of their own: every source of the system's packages,
# as deb-src, with lists and caches in this folder.
apt_dir="$deps/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: > "$apt_dir/sources.list"
shopt -s nullglob
for sources in /etc/apt/sources.list.d/*.sources; do
  sed -E 's/^Types:.*/Types: deb-src/' "$sources" > "$apt_dir/sources.list.d/$(basename "$sources")"
done
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] && sed -nE 's/^deb[[:space:]]/deb-src /p' "$list" >> "$apt_dir/sources.list"
done
shopt -u nullglob
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "Debug::NoLocking=true" -o "APT::Sandbox::User=$(id -un)")
apt-get "${apt_options[@]}" -qq update
(cd "$deps/src" && apt-get "${apt_options[@]}" -qq source libjpeg-turbo lcms2 2>&1 |
   grep -v -e '^W: Download is performed unsandboxed' -e '^dpkg-source: info' || true)
jpeg_src="$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)"
lcms_src="$(find "$deps/src" -maxdepth 1 -type d -name 'lcms2-*' | head -1)"
[ -n "$jpeg_src" ] && [ -n "$lcms_src" ] || { echo "The source packages were not unpacked" >&2; exit 1; }

# libjpeg-turbo: with its SIMD code (NASM), the libjpeg 6.2 interface as on Debian.
cmake -S "$jpeg_src" -B "$deps/work/jpeg" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF \
  -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DCMAKE_CROSSCOMPILING_EMULATOR= >/dev/null
cmake --build "$deps/work/jpeg" -j "$jobs" >/dev/null
cmake --install "$deps/work/jpeg" >/dev/null

# Little CMS.
(cd "$deps/work" && mkdir -p lcms2 && cd lcms2 &&
   "$lcms_src/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared \
     --enable-static --without-jpeg --without-tiff CC=x86_64-w64-mingw32-gcc-posix \
     CFLAGS="-O2" >/dev/null &&
   make -j "$jobs" -C src >/dev/null && make -C src install >/dev/null &&
   make -C include install >/dev/null && make install-pkgconfigDATA >/dev/null)

# GoogleTest, from the sources Debian ships for building it.
cmake -S /usr/src/googletest -B "$deps/work/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON \
  -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$deps/work/googletest" -j "$jobs" >/dev/null
cmake --install "$deps/work/googletest" >/dev/null

rm -rf "$deps/work"
echo "$wanted" > "$stamp"
