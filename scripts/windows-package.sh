#!/usr/bin/env bash
# Makes the Windows installer and the zip of the program from the windows preset's build
# (scripts/windows.sh), into build/windows/package/: trevanik-VERSION-x64.msi, made with wixl,
# and trevanik-VERSION-x64.zip, the program alone for those who want no installer.
#
# With --check, the installer is then tried under the build's Wine (scripts/wine-env.sh):
# installed for every user, its programs, Start-menu entry and "Open with" keys found where they
# belong, the installed program run, and the whole removed again, leaving nothing behind.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/windows"
out="$build/package"
version="$(sed -nE 's/^project\(trevanik VERSION ([0-9.]+).*/\1/p' "$here/CMakeLists.txt")"
for program in trevanik.exe trevanik.com; do
  [ -f "$build/$program" ] || { echo "No $build/$program: run scripts/windows.sh first" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out/stage"
cp "$build/trevanik.exe" "$build/trevanik.com" "$here/packaging/windows/trevanik.ico" \
   "$here/packaging/windows/trevanik.wxs" "$out/stage/"
x86_64-w64-mingw32-strip "$out/stage/trevanik.exe" "$out/stage/trevanik.com"
msi="trevanik-$version-x64.msi"
zip="trevanik-$version-x64.zip"
(cd "$out/stage" && wixl -a x64 -D "Version=$version" -o "../$msi" trevanik.wxs)
(cd "$out/stage" && cp "$here/LICENSE" LICENSE.txt && zip -q -X "../$zip" trevanik.exe trevanik.com LICENSE.txt)
echo "$out/$msi"
echo "$out/$zip"

[ "${1:-}" = "--check" ] || exit 0

source "$here/scripts/wine-env.sh"
trap wine_stop EXIT
fail() { echo "installer check: $*" >&2; exit 1; }
installed="$WINEPREFIX/drive_c/Program Files/Trevanik"
key() { wine reg query "$1" /v "$2" >/dev/null 2>&1; }
wine msiexec /i "$(winepath -w "$out/$msi")" /qn || fail "the install failed"
[ -f "$installed/trevanik.exe" ] && [ -f "$installed/trevanik.com" ] || fail "no program under Program Files"
# The entry is meant for every user; Wine puts it in the installing user's menu.
shortcut=""
for menu in "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
            "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs; do
  [ -f "$menu/Trevanik.lnk" ] && shortcut="$menu/Trevanik.lnk"
done
[ -n "$shortcut" ] || fail "no Start-menu entry"
for kind in .jpg .jpeg .bmp; do
  key "HKLM\\Software\\Classes\\$kind\\OpenWithProgids" Trevanik.Picture ||
    fail "no \"Open with\" for $kind"
done
wine reg query 'HKLM\Software\Classes\Directory\shell\Trevanik\command' >/dev/null 2>&1 ||
  fail "no verb on folders"
version_line="$(wine "C:\\Program Files\\Trevanik\\trevanik.com" --version | head -1 | tr -d '\r')"
[ "$version_line" = "trevanik $version" ] || fail "the installed program answered '$version_line'"
# Every process of the program gone before the removal, which would leave a running one's file.
for _ in $(seq 100); do
  pgrep -f 'Program Files.Trevanik.trevanik' >/dev/null || break
  sleep 0.1
done
wine msiexec /x "$(winepath -w "$out/$msi")" /qn || fail "the removal failed"
[ ! -e "$installed" ] || fail "the removal left $(ls "$installed")"
[ ! -e "$shortcut" ] || fail "the removal left the Start-menu entry"
! wine reg query 'HKLM\Software\Classes\Trevanik.Picture' >/dev/null 2>&1 || fail "the removal left keys"
echo "installer check: installed, run and removed"
