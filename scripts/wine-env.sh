# Sourced by the Windows scripts: a Wine of the build's own, in build/windows/wine, set up once and
# kept. It never writes menus or desktop files under the home (winemenubuilder is off), a crash
# ends the program instead of opening Wine's crash dialog, Chinese text is drawn with Noto CJK,
# one persistent server keeps every test's start short, and the session has a virtual screen of
# its own. Call wine_stop when done.
wine_dir="$here/build/windows/wine"
export WINEPREFIX="$wine_dir/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
export WINEARCH=win64
# Wine spells Windows names in the Linux locale's encoding: in a locale without one (a login with
# no LANG, as a service's), a name of any script beyond ASCII could not be made.
export LC_ALL=C.UTF-8

# Wine makes windows only on a screen: a virtual one of the session's own, on the first free
# display, ended with the session, so that no window of a test lands on the user's desktop or
# loses the keyboard to it.
wine_display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$wine_display_file" >/dev/null 2>&1 &
wine_screen=$!
for _ in $(seq 100); do
  grep -q '^[0-9]' "$wine_display_file" && break
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$wine_display_file")"
rm -f "$wine_display_file"
if [ "$DISPLAY" = ":" ]; then
  echo "wine-env: the virtual screen (Xvfb) did not start" >&2
  return 1
fi
export DISPLAY

wine_stop() {
  wineserver -k 2>/dev/null || true
  kill "$wine_screen" 2>/dev/null || true
}

if [ ! -f "$wine_dir/ready" ]; then
  rm -rf "$wine_dir"
  mkdir -p "$wine_dir"
  wine wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
  for font in SimSun NSimSun "Microsoft YaHei" "Microsoft YaHei UI" "MS UI Gothic" "MS Shell Dlg" \
              "MS Shell Dlg 2"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "Noto Sans CJK SC" /f \
      >/dev/null
  done
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v PMingLiU /d "Noto Sans CJK TC" /f \
    >/dev/null
  # Wine's own Tahoma and Marlett, which its controls draw with, are found only in the prefix.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  wineserver -w
  touch "$wine_dir/ready"
fi
# The server, the services Wine starts with the first program, and the desktop's process, which
# the first program with a window starts, outlive every test: started here, they hold none of the
# files or pipes through which a test reads a program's output.
wineserver -p
wine wineboot </dev/null >/dev/null 2>&1
(wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &)
# Its window up before the first test: one started by a test would be the desktop process.
for _ in $(seq 300); do
  pgrep -u "$(id -u)" -f 'explorer.exe /desktop' >/dev/null && break
  sleep 0.1
done
