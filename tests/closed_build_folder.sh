#!/usr/bin/env bash
# Runs a test program with the build folder closed to every user but its owner, as it is in a
# clone in root's home (mode 0700): the tests that run the program as the user nobody must give
# that user copies it can reach, never count on the clone's folder being open to all. The folder
# is closed only for this test, in a mount namespace of its own: over the folder that holds the
# build folder goes an empty one of mode 0700, and the build folder is put back into it.
# Only root runs programs as another user, so for anyone else there is nothing to show.
#
# Usage: closed_build_folder.sh BUILD_FOLDER TEST_PROGRAM [ARGUMENT...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
parent=$(dirname "$build")
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: only root runs the program as another user"
  exit 77
fi
if [ "$parent" = / ] || ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: the build folder cannot be closed here (no mount namespace, or no folder above it)"
  exit 77
fi
stash=$(mktemp -d)
trap 'rmdir "$stash"' EXIT
unshare --mount --propagation private bash -euo pipefail -c '
  build=$1 parent=$2 stash=$3
  shift 3
  mount --bind "$build" "$stash"
  mount -t tmpfs -o mode=0700 closed "$parent"
  mkdir "$build"
  mount --bind "$stash" "$build"
  if setpriv --reuid=65534 --regid=65534 --clear-groups -- test -r "$build"; then
    echo "the build folder is still open to the user nobody" >&2
    exit 1
  fi
  "$@"' closed "$build" "$parent" "$stash" "$@"
