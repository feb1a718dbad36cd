#!/usr/bin/env bash
# Checks a Debian package of Trevanik as cpack made it: the files it must hold and nothing
# outside /usr, a stripped binary that still starts, the copyright file and changelog, the
# dependencies, the launcher entry and AppStream metadata as their validators read them, and
# lintian's errors, warnings and notes (its info level). Prints every problem found and fails
# when there is one.
#
#   scripts/check-package.sh build/package/trevanik_<version>_<arch>.deb
set -euo pipefail
deb="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"

problems=0
problem() { echo "package check: $*" >&2; problems=$((problems + 1)); }

for path in usr/bin/trevanik \
            usr/share/applications/trevanik.desktop \
            usr/share/metainfo/org.example.trevanik.metainfo.xml \
            usr/share/icons/hicolor/16x16/apps/trevanik.png \
            usr/share/icons/hicolor/48x48/apps/trevanik.png \
            usr/share/icons/hicolor/scalable/apps/trevanik.svg \
            usr/share/man/man1/trevanik.1.gz \
            usr/share/bash-completion/completions/trevanik \
            usr/share/doc/trevanik/copyright \
            usr/share/doc/trevanik/changelog.Debian.gz; do
  [ -f "$root/$path" ] || problem "/$path is missing"
done
outside="$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -e '^\./$' -e '^\./usr/' || true)"
[ -z "$outside" ] || problem "files outside /usr: $outside"

binary="$root/usr/bin/trevanik"
if [ -f "$binary" ]; then
  file -b "$binary" | grep -q ', stripped' || problem "/usr/bin/trevanik is not stripped"
  # Offscreen the window stays open until the timeout ends it; anything else is a failed start.
  status=0
  QT_QPA_PLATFORM=offscreen timeout 2 "$binary" > "$work/start.log" 2>&1 || status=$?
  [ "$status" -eq 124 ] || problem "/usr/bin/trevanik ended with $status at start: $(cat "$work/start.log")"
fi

grep -q '^License: Expat' "$root/usr/share/doc/trevanik/copyright" 2> /dev/null ||
  problem "the copyright file does not state the licence"
changelog_version="$(zcat "$root/usr/share/doc/trevanik/changelog.Debian.gz" 2> /dev/null |
                     dpkg-parsechangelog -l - -S Version 2> /dev/null || true)"
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  problem "the changelog's version '$changelog_version' is not the package's"

depends="$(dpkg-deb -f "$deb" Depends)"
for package in libqt6widgets6 libjpeg62-turbo liblcms2-2 libacl1 libattr1 libc6 fonts-noto-cjk; do
  grep -q "\\b$package\\b" <<< "$depends" || problem "Depends lacks $package: '$depends'"
done

desktop-file-validate "$root/usr/share/applications/trevanik.desktop" || problem "desktop-file-validate failed"
# The whole tree, so the metadata's launchable is checked against the installed launcher entry.
appstreamcli validate-tree --no-net "$root" || problem "appstreamcli validate-tree failed"
lintian --display-info --fail-on error,warning,info "$deb" || problem "lintian reports errors, warnings or notes"

if [ "$problems" -gt 0 ]; then
  echo "package check: $problems problem(s) in $deb" >&2
  exit 1
fi
echo "package check: $deb is complete ($(du -k "$deb" | cut -f1) KiB; Depends: $depends)"
