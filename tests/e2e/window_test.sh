#!/usr/bin/env bash
# End-to-end test: starts the real program in its own Xvfb server, finds the main window,
# checks its size, place and title, runs two examples with Exec by mouse clicks (one showing
# records, one the error box), cancels a runaway statement with Escape, closes the window and
# expects exit code 0.
# Usage: window_test.sh <tarvelin> <close_window>. Set TARVELIN_SHOTS=<dir> to keep screenshots.
set -u
app=$1
closer=$2
for tool in Xvfb xdotool xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log"
  exit 1
}

# A display number of its own: Xvfb picks a free one and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM  # the real X server, not the tests' offscreen one

# The program's engine keeps its data under the XDG folders: use throw-away ones.
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
"$app" >"$work/app.log" 2>&1 &
pid=$!

wait_for_window() {  # <name pattern> -> first visible window id
  for _ in $(seq 150); do
    local id
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
geometry() {  # <window id> -> "left top width height"
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
aqua_pixels() {  # pixels of the grid's cell text colour inside the grid
  import -window "$1" "$work/shot.png" 2>/dev/null
  convert "$work/shot.png" -crop 625x361+16+80 +repage -fuzz 12% -fill "#FF00FF" -opaque "#00FFFF" \
    -fill black +opaque "#FF00FF" -format "%[fx:round(mean.r*w*h)]" info:
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
error_box_gone() {  # waits up to 5 s for no window titled as the error box to be visible
  for _ in $(seq 50); do
    [ -z "$(xdotool search --onlyvisible --name '^Тарвелін$' 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}
records_shown() {  # waits up to 20 s for the grid of $win to draw records in its cell colour
  for _ in $(seq 100); do
    [ "$(aqua_pixels "$win")" -gt 200 ] && return 0
    sleep 0.2
  done
  return 1
}

win=$(wait_for_window '^Тарвелін \(2011\)$') || fail "no window titled 'Тарвелін (2011)'"
[ "$(xdotool getwindowname "$win")" = "Тарвелін (2011)" ] || fail "title: $(xdotool getwindowname "$win")"
xprop -id "$win" _NET_WM_ICON_NAME | grep -q '"Тарвелін"' || fail "taskbar label: $(xprop -id "$win" _NET_WM_ICON_NAME)"
read -r left top width height < <(geometry "$win")
[ "$width" = 800 ] && [ "$height" = 600 ] || fail "client area ${width}x${height}, not 800x600"
# No window manager here, so the outer frame is the client area.
[ "$left" = $(((1024 - 800) / 2)) ] && [ "$top" = $(((768 - 600) / 2)) ] ||
  fail "placed at $left,$top, not centred"
[ "$(aqua_pixels "$win")" = 0 ] || fail "the grid shows records before any Exec"
[ -n "${TARVELIN_SHOTS:-}" ] && cp "$work/shot.png" "$TARVELIN_SHOTS/window.png"

# "Простий з-ит", then Exec: records in the grid, no error box.
click "$win" 732 76
click "$win" 596 548
records_shown || fail "no records drawn in the grid after Exec"
[ -z "$(xdotool search --onlyvisible --name '^Тарвелін$' 2>/dev/null)" ] || fail "an error box after the first example"
[ -n "${TARVELIN_SHOTS:-}" ] && cp "$work/shot.png" "$TARVELIN_SHOTS/first-query.png"

# "Модифікація", then Exec: the statement yields no records, so the error box shows.
click "$win" 731 508
click "$win" 596 548
box=$(wait_for_window '^Тарвелін$') || fail "no error box titled 'Тарвелін' after the update"
[ -n "${TARVELIN_SHOTS:-}" ] && import -window root "$TARVELIN_SHOTS/error-box.png" 2>/dev/null
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key --clearmodifiers Return
error_box_gone || fail "the error box did not close on Enter"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the error box"
# It goes on: the first example runs again.
click "$win" 732 76
click "$win" 596 548
records_shown || fail "no records after the error box was closed"

# A runaway statement typed into the box: the window waits for it, Escape cancels it, the error
# box says so, and the program goes on.
click "$win" 270 540
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 2 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c'
click "$win" 596 548
sleep 1.5
kill -0 "$pid" 2>/dev/null || fail "the program ended during the runaway statement"
[ -z "$(xdotool search --onlyvisible --name '^Тарвелін$' 2>/dev/null)" ] || fail "an error box before the cancel"
xdotool key --clearmodifiers Escape
box=$(wait_for_window '^Тарвелін$') || fail "Escape did not cancel the runaway statement"
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key --clearmodifiers Return
error_box_gone || fail "the error box did not close after the cancel"
click "$win" 732 76
click "$win" 596 548
records_shown || fail "no records after the cancelled statement"

# Closing the window ends the run with exit code 0.
"$closer" "$win" || fail "could not ask the window to close"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window closed"
wait "$pid"
code=$?
pid=""
[ "$code" = 0 ] || fail "exit code $code"
echo "PASS"
