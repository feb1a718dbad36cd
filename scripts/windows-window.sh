#!/usr/bin/env bash
# The Windows program's window, driven as a person would, under Wine on a virtual screen: opened
# on a source folder of a JPEG and a BMP with a Chinese name, as Explorer's "Resize with
# Trevanik" opens it, the width, height and target folder typed, Start clicked, the final message
# box closed with Return, the outputs checked for the typed size, a screenshot of the window
# saved, and the window closed with Esc. Only ASCII is typed: xdotool types other characters
# through a keyboard map it changes for each one, which a busy program now and then reads late,
# taking another character.
#
#   scripts/windows-window.sh SCREENSHOT.png [PROGRAM.exe]
#
# PROGRAM defaults to build/windows/trevanik.exe. Everything it writes lies in a temporary folder
# of its own, removed at the end. Every wait is a poll with a deadline, so it never hangs; any
# failure ends it with a non-zero status and its reason.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
screenshot="${1:?usage: scripts/windows-window.sh SCREENSHOT.png [PROGRAM.exe]}"
program="${2:-$here/build/windows/trevanik.exe}"
width=64
height=48

fail() {
  echo "windows-window: $*" >&2
  exit 1
}
[ -f "$program" ] || fail "no program at $program (build it with the windows preset first)"
for tool in Xvfb xdotool xwd xwdtopnm pnmtopng pnmtojpeg wine winepath python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
case "$screenshot" in /*) ;; *) screenshot="$PWD/$screenshot" ;; esac

work="$(mktemp -d)"
program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then kill "$program_pid" || true; fi
  if declare -F wine_stop >/dev/null; then wine_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

# waits_for SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds; fails
# when it has not after SECONDS.
waits_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The pictures: a 47 x 33 gradient, as a JPEG and as a 24-bit BMP, in a source folder with a
# Chinese name; the target folder beside it.
mkdir -p "$work/源图片" "$work/out"
python3 - "$work" <<'EOF'
import struct, sys
work = sys.argv[1]
w, h = 47, 33
pixels = [((x * 255) // (w - 1), (y * 255) // (h - 1), 128) for y in range(h) for x in range(w)]
with open(f"{work}/gradient.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(c for p in pixels for c in p))
pad = (4 - (w * 3) % 4) % 4
rows = b"".join(
    bytes(c for x in range(w) for c in reversed(pixels[y * w + x])) + b"\0" * pad
    for y in reversed(range(h)))
header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
with open(f"{work}/源图片/b.bmp", "wb") as f:
    f.write(header + info + rows)
EOF
pnmtojpeg "$work/gradient.ppm" >"$work/源图片/a.jpg"
rm "$work/gradient.ppm"

# Wine, on a virtual screen of the session's own (DISPLAY), which wine_stop ends.
# shellcheck source=scripts/wine-env.sh
source "$here/scripts/wine-env.sh" || fail "Wine could not be set up"
source_folder="$(winepath -w "$work/源图片")"
target_folder="$(winepath -w "$work/out")"

# The program, ended after two minutes whatever happens.
timeout 120 wine "$program" "$source_folder" >"$work/program.log" 2>&1 &
program_pid=$!

window=""
find_window() {
  window="$(xdotool search --onlyvisible --name '^Trevanik V' 2>/dev/null | head -n 1)"
  [ -n "$window" ]
}
waits_for 60 find_window || fail "the main window did not appear"

# Clicks a point of the window's client area, as the window's description places its controls.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# Replaces the text of the edit box at a point by typed text.
type_into() {
  click "$1" "$2"
  xdotool key --clearmodifiers End
  for _ in 1 2 3 4 5 6 7 8; do xdotool key BackSpace; done
  xdotool type --delay 20 "$3"
}

# The places of the description: 编辑框_宽度 and 编辑框_高度, 单选框2 and 按钮_开始 in 分组框1
# at (2, 5); 编辑框_多_后 in 分组框3 at (2, 173). Opened on a folder, the window is in batch mode
# already, with the folder in 编辑框_多_源.
type_into 166 44 "$width"
type_into 166 81 "$height"
click 286 88
type_into 252 251 "$target_folder"
click 382 63

box=""
find_box() {
  box="$(xdotool search --onlyvisible --name '^信息：$' 2>/dev/null | head -n 1)"
  [ -n "$box" ]
}
waits_for 60 find_box || fail "no message box after Start"
box_gone() { ! xdotool search --onlyvisible --name '^信息：$' >/dev/null 2>&1; }
# The box takes the keyboard when it opens; Return closes it a moment later. Pressed again if
# it has not.
closed=""
for _ in 1 2 3; do
  xdotool key Return
  if waits_for 5 box_gone; then
    closed=yes
    break
  fi
done
[ -n "$closed" ] || fail "the message box did not close on Return"

# Each output a JPEG of the typed size.
for name in a.jpg b.bmp; do
  [ -f "$work/out/$name" ] || fail "no output $name (the run's message was not the final one?)"
  python3 - "$work/out/$name" "$width" "$height" <<'EOF' || fail "$name is not a ${width}x${height} JPEG"
import sys
data = open(sys.argv[1], "rb").read()
want = (int(sys.argv[2]), int(sys.argv[3]))
if data[:2] != b"\xff\xd8":
    sys.exit(f"{sys.argv[1]}: not a JPEG")
i = 2
while i + 9 < len(data):
    if data[i] != 0xFF:
        sys.exit("damaged markers")
    marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
    if 0xC0 <= marker <= 0xC3:
        size = (int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big"))
        sys.exit(0 if size == want else f"{size[0]}x{size[1]}")
    i += 2 + length
sys.exit("no frame header")
EOF
done

# The window after the run, as it shows (the client area: a virtual screen has no title bars).
mkdir -p "$(dirname "$screenshot")"
xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot" ||
  fail "no screenshot"

# Esc closes the window and the program ends normally.
click 5 318
xdotool key Escape
exited() { ! kill -0 "$program_pid" 2>/dev/null; }
waits_for 20 exited || fail "the program did not end on Esc"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "windows-window: the folder run made ${width}x${height} JPEGs; the window is in $screenshot"
