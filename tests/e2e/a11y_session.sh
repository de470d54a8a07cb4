#!/usr/bin/env bash
# Runs a command in a desktop session of its own as a screen reader's user has it: an Xvfb
# server, a session bus, the accessibility bus started by its launcher, and the screen-reader
# switch on, so that programs started inside register their accessible tree on that bus.
# Usage: a11y_session.sh <command> [args...]; exits with the command's code. Skipped (77) where
# a tool is missing, except under CI.
set -u
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
for tool in Xvfb dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || missing="$tool"
done
[ -n "$launcher" ] || missing="at-spi-bus-launcher"
if [ -n "${missing:-}" ]; then
  echo "missing $missing (scripts/deps test installs it)"
  [ "${CI:-}" = true ] && exit 1 || exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  # Newest first: the launcher ends its accessibility bus, whose registry then ends too.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid" ||
  fail "no session bus"
pids+=("$(head -n1 "$work/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

# The launcher must own its name before a program starts: a program that finds the name only
# activatable does not start it, and stays off the accessibility bus.
"$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
pids+=($!)
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q true
}
for _ in $(seq 100); do owned && break; sleep 0.1; done
owned || { cat "$work/launcher.log"; fail "the accessibility bus launcher did not start"; }
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:ScreenReaderEnabled variant:boolean:true >/dev/null ||
  fail "could not switch the screen reader on"

export QT_QPA_PLATFORM=xcb  # the X server, where the accessibility bridge lives
"$@"
