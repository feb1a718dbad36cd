#!/usr/bin/env bash
# Makes the corpus bench/compare.sh times: real photographs, from the wallpapers Debian 12 ships
# in lomiri-wallpapers-16.04 (twelve camera photos, 2056 x 3088 to 5312 x 2988) and
# lomiri-wallpapers-20.04 (one, 6028 x 3391), cropped and re-encoded by ImageMagick as a camera
# would write them. The drawn wallpapers of those packages are not used.
#
#   bench/make-corpus.sh [CORPUS]        (default /tmp/perf-corpus; rebuilt from scratch)
#
#   CORPUS/jpg12/  40 baseline JPEGs of about 12 MP: 4000 x 3000, 3000 x 4000 for portraits, one
#                  4000 x 2250; 4:2:0, quality 90, 92 or 95, no metadata
#   CORPUS/bmp/    10 BMPs of 24 bits (BITMAPINFOHEADER), 1920 x 1440 or 1440 x 1920
#
# The same packages give the same pixels. Installs ImageMagick and the wallpapers with apt-get
# (through sudo when not root) when they are missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-/tmp/perf-corpus}"
photos=/usr/share/backgrounds
"$here/scripts/ensure-packages.sh" imagemagick lomiri-wallpapers-16.04 lomiri-wallpapers-20.04

# Each photo with the orientation of its outputs: L for 4000 x 3000, P for 3000 x 4000.
sources="
Bridge_by_Sander_Klootwijk.jpg L
Dragonfly_by_Bolly.jpg L
Picture_0B_by_freespace.jpg L
Wine_by_Jakkub_Mede.jpg P
aitzgorri_by_Aitzol_Berasategi.jpg L
free_by_Peter_Nerlich.jpg L
friends_by_Aitzol_Berasategi.jpg P
greentock_by_Peter_Nerlich.jpg L
life_by_Aitzol_Berasategi.jpg L
picosdeeuropa_by_Aitzol_Berasategi.jpg L
seeding_by_Clements_Engelhardt.jpg L
sunset_by_Aitzol_Berasategi.jpg L
Kleiber_by_Lukas_Baubkus.jpg L
"

rm -rf "$out"
mkdir -p "$out/jpg12" "$out/bmp"

# A camera's file: baseline, 4:2:0, no metadata, at the quality given first.
camera_jpeg() {
  local quality="$1" target="$2"
  shift 2
  convert "$@" -strip -interlace none -sampling-factor 2x2,1x1,1x1 -quality "$quality" "$target"
}

count=0
# Sets `target` to the next numbered JPEG's path, ending in the name given.
next_jpeg() { count=$((count + 1)); printf -v target '%s/jpg12/%02d_%s.jpg' "$out" "$count" "$1"; }
while read -r name orientation; do
  [ -n "$name" ] || continue
  photo="$photos/$name"
  read -r photo_width photo_height < <(identify -format '%w %h\n' "$photo")
  if [ "$orientation" = L ]; then width=4000 height=3000; else width=3000 height=4000; fi
  # The largest crop of the output's aspect ratio, and nine tenths of it for the offset crops.
  if [ $((photo_width * height)) -gt $((photo_height * width)) ]; then
    crop_height=$photo_height crop_width=$((photo_height * width / height))
  else
    crop_width=$photo_width crop_height=$((photo_width * height / width))
  fi
  small_width=$((crop_width * 9 / 10)) small_height=$((crop_height * 9 / 10))
  base="${name%%_by_*}"
  # Three pictures a photo: the centred crop at quality 90, the top left crop mirrored at 92,
  # the bottom right crop at 95.
  next_jpeg "${base}_a"
  camera_jpeg 90 "$target" "$photo" -gravity center -crop "${crop_width}x${crop_height}+0+0" \
    +repage -filter Lanczos -resize "${width}x${height}!"
  next_jpeg "${base}_b"
  camera_jpeg 92 "$target" "$photo" -gravity northwest -crop "${small_width}x${small_height}+0+0" \
    +repage -flop -filter Lanczos -resize "${width}x${height}!"
  next_jpeg "${base}_c"
  camera_jpeg 95 "$target" "$photo" -gravity southeast -crop "${small_width}x${small_height}+0+0" \
    +repage -filter Lanczos -resize "${width}x${height}!"
done <<< "$sources"
# The fortieth, a camera's 16:9 mode, from the largest photo.
next_jpeg Kleiber_d
camera_jpeg 92 "$target" "$photos/Kleiber_by_Lukas_Baubkus.jpg" -filter Lanczos -resize '4000x2250!'

count=0
for name in Bridge_by_Sander_Klootwijk.jpg Dragonfly_by_Bolly.jpg Wine_by_Jakkub_Mede.jpg \
            aitzgorri_by_Aitzol_Berasategi.jpg free_by_Peter_Nerlich.jpg life_by_Aitzol_Berasategi.jpg \
            picosdeeuropa_by_Aitzol_Berasategi.jpg seeding_by_Clements_Engelhardt.jpg \
            sunset_by_Aitzol_Berasategi.jpg Kleiber_by_Lukas_Baubkus.jpg; do
  count=$((count + 1))
  size=1920x1440
  [ "$name" = Wine_by_Jakkub_Mede.jpg ] && size=1440x1920
  # Scaled to cover the size, then its centre cut out.
  convert "$photos/$name" -filter Lanczos -resize "${size}^" -gravity center -extent "$size" +repage \
    -alpha off -type TrueColor BMP3:"$(printf '%s/bmp/%02d_%s.bmp' "$out" "$count" "${name%%_by_*}")"
done

echo "corpus in $out:"
for kind in jpg12 bmp; do
  files=("$out/$kind"/*)
  bytes=$(du -cb "${files[@]}" | tail -1 | cut -f1)
  echo "  $kind: ${#files[@]} files, $((bytes / 1024 / 1024)) MiB"
done
