#!/usr/bin/env bash
# The windows of the real application under Xvfb with a window manager (openbox), its own D-Bus
# session and empty XDG folders: the capture shortcut (typed with xdotool) opens the capture
# overlay once, also when held; Alt+F4 hides it and the shortcut shows it again; a second start
# shows and focuses the panel, an ordinary window here (no tray host) that a second start never
# hides and that stays open beside the capture;
# Esc closes the capture after a click has left the focus on its page's body.
# Usage: windows_wm.sh <path to quorvalen>
set -euo pipefail

app=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

enter_wm_session windows "$app"

capture_title="Captura rápida"
panel_title="Quorvalen for Odoo"
shortcut=ctrl+shift+space

start_openbox "$tmp/openbox.log" || exit 1

"$app" 2>"$log" &
pid=$!
cleanup() {
  local status=$?
  kill "$pid" "$wm" 2>/dev/null || true
  report_unfinished "$status"
}
trap cleanup EXIT

started() { grep -q '\[captura\] atajo global' "$log"; }
if ! wait_for 60 started; then
  echo "FAIL: the application did not finish starting"; stderr_shown=1; cat "$log"; exit 1
fi

# No tray host here: the panel is open from the start, as an ordinary window.
check "the panel is open at start" wait_for 30 shown "$panel_title"
# Without a tray nothing could bring a hidden panel back: a second start shows and focuses it,
# twice in a row too, and never hides it.
for start in 1 2; do
  timeout 30 "$app" 2>>"$log"
  sleep 0.5
  check "second start $start leaves the panel shown" shown "$panel_title"
  panel_id=$(window_id "$panel_title" || true)
  # Focused too: the window manager may take a moment to hand the focus over, and keys typed
  # meanwhile would miss the shortcut's grab.
  check "second start $start gives the panel the focus" wait_for 10 \
    bash -c "test \"\$(xdotool getactivewindow 2>/dev/null)\" = '$panel_id'"
done
prime_keyboard

xdotool key --clearmodifiers "$shortcut"
# The capture's page loads once the panel has shown the river; on a busy machine it may still be
# loading here, and the capture shows once it is in.
check "the shortcut opens the capture" wait_for 30 shown "$capture_title"
# Without a tray host the panel is an ordinary window: another window's focus leaves it open.
sleep 1
check "the panel stays open when the capture takes the focus" shown "$panel_title"
sleep 1
check "and it stays open" shown "$capture_title"
first_id=$(window_id "$capture_title" || true)

xdotool key alt+F4
check "Alt+F4 hides the capture" wait_for 10 hidden "$capture_title"
sleep 0.5
xdotool key --clearmodifiers "$shortcut"
check "the shortcut shows it again after Alt+F4" wait_for 10 shown "$capture_title"
# The same window with its page: a destroyed one would come back as a new, empty X window.
check "it is the same window" test "$(window_id "$capture_title")" = "$first_id"

xdotool key --clearmodifiers "$shortcut"
check "the shortcut hides it" wait_for 10 hidden "$capture_title"

# Held well past the keyboard's repeat delay: one stroke, so the capture opens and stays open.
sleep 0.5
xdotool keydown ctrl+shift+space
sleep 2
xdotool keyup space shift ctrl
sleep 1
check "a held shortcut opens the capture once" shown "$capture_title"

# A click on an empty area of the overlay leaves the focus on the page's body: Esc still closes it.
# The key goes to whatever window has the focus. On a busy machine the click's focus comes late,
# and the overlay may still be moving into place when its geometry is read, so the click may land
# beside it: read the geometry and click again until the overlay has the focus.
capture_id=$(window_id "$capture_title")
capture_focused() { test "$(xdotool getactivewindow 2>/dev/null)" = "$capture_id"; }
for _ in 1 2 3; do
  eval "$(xdotool getwindowgeometry --shell "$capture_id")"
  xdotool mousemove $((X + 6)) $((Y + HEIGHT - 6)) click 1
  wait_for 10 capture_focused && break
done
check "a click on an empty area of the capture gives it the focus" capture_focused
sleep 0.5
# The window manager may hand the focus over before the page inside has it: a key that came too
# early is pressed again.
for _ in 1 2 3; do
  xdotool key Escape
  wait_for 5 hidden "$capture_title" && break
done
check "Esc closes the capture after a click on an empty area" hidden "$capture_title"

check "still running" kill -0 "$pid"
finish windows "$log"
