#!/bin/sh
# Runs a program once the accessibility bus is up on the session bus:
#   with_accessibility_bus.sh LAUNCHER PROGRAM [ARGUMENTS...]
# LAUNCHER is at-spi-bus-launcher. The program starts only when the bus's name has an owner, and
# not at all when it has none after 10 s, so that a bridge that never came up fails here, clearly.
launcher=$1
shift
"$launcher" --launch-immediately &
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ]; then
    echo "the accessibility bus (org.a11y.Bus) did not come up within 10 s" >&2
    exit 1
  fi
  sleep 0.1
done
exec "$@"
