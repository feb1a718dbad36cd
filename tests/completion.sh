#!/usr/bin/env bash
# Completes command lines of trevanik with its bash completion file, as bash-completion would,
# in a folder of its own, and checks what is offered.
#
#   tests/completion.sh COMPLETION_FILE
set -euo pipefail
# shellcheck disable=SC1091 # bash-completion's own functions
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$1"
compopt() { :; }  # only a real completion may change its options

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir pictures.jpg folder
touch a.jpg B.JPEG c.bmp d.png folder/e.jpeg

failures=0
# Prints what completing the line offers, sorted, one line.
offered() {
  local line="$1"
  COMP_LINE="$line"
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _trevanik trevanik "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | paste -sd' '  # bash shows each once
}
expect() {
  local got
  got="$(offered "$1")"
  if [ "$got" != "$2" ]; then
    echo "completing '$1': offered '$got', expected '$2'" >&2
    failures=$((failures + 1))
  fi
}

expect "trevanik --w" "--width="
expect "trevanik -" "--height= --help --quiet --version --width="
expect "trevanik -W " ""
expect "trevanik --height " ""
expect "trevanik -W 640 -H 480 " "B.JPEG a.jpg c.bmp folder pictures.jpg"
expect "trevanik -W 640 -H 480 folder/" "folder/e.jpeg"
[ "$failures" -eq 0 ]
