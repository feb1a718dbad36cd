#!/usr/bin/env bash
# The README's commands, as a reader copies them:
#   readme.sh packages SOURCE_FOLDER
#       the apt-get line of "Install" names exactly INSTALL_PACKAGES of scripts/packages.sh, in
#       its order, so that a fresh machine gets what the build needs;
#   readme.sh examples SOURCE_FOLDER PROGRAM_FOLDER
#       the examples of "From a terminal" run as they stand, with the program of PROGRAM_FOLDER,
#       in a folder and a home of their own that hold the pictures they name.
set -euo pipefail
mode=$1
source_folder=$(cd "$2" && pwd)
readme="$source_folder/README.md"

# The first ```sh block after the heading given.
block_after() {
  awk -v heading="$1" '
    $0 == heading { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme"
}

case "$mode" in
  packages)
    source "$source_folder/scripts/packages.sh"
    listed=$(block_after "## Install" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta' |
             sed -n 's/^apt-get install -y //p' | tr -s ' ' '\n' | sed '/^$/d')
    expected=$(printf '%s\n' "${INSTALL_PACKAGES[@]}")
    if [ "$listed" != "$expected" ]; then
      echo "The README's install line differs from INSTALL_PACKAGES of scripts/packages.sh:" >&2
      diff <(echo "$expected") <(echo "$listed") >&2 || true
      exit 1
    fi
    echo "The README installs: $(echo $listed)"
    ;;
  examples)
    program_folder=$(cd "$3" && pwd)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export HOME="$work/home" PATH="$program_folder:$PATH"
    mkdir -p "$HOME/Pictures/trip" "$work/here"
    cd "$work/here"
    # A 2 x 2 BMP of 24 bits, and JPEG files made from it.
    printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0' > photo.bmp
    printf '\xff\0\0\0\xff\0\0\0\0\0\xff\xff\xff\xff\0\0' >> photo.bmp
    cp photo.bmp "$HOME/Pictures/trip/b.bmp"
    trevanik -W 4 -H 3 photo.bmp "$HOME/Pictures/trip/a.jpg"
    cp "$HOME/Pictures/trip/a.jpg" x.jpg
    cp x.jpg ./-holiday.jpg  # a name that starts like an option
    echo "Running the README's examples:"
    block_after "## From a terminal" | tee /dev/stderr | bash -euo pipefail
    for output in "$HOME/Pictures/trip-small/a.jpg" "$HOME/Pictures/trip-small/b.bmp" \
                  photo-small.jpg small/x.jpg small/-holiday.jpg; do
      if [ "$(head -c 2 "$output" | od -An -tx1 | tr -d ' ')" != ffd8 ]; then
        echo "$output is not a JPEG file" >&2
        exit 1
      fi
    done
    echo "Every example converted its pictures."
    ;;
  *)
    echo "usage: readme.sh packages|examples SOURCE_FOLDER [PROGRAM_FOLDER]" >&2
    exit 2
    ;;
esac
