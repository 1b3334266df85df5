#!/usr/bin/env bash
# The panel of the real application under Xvfb with a window manager (openbox), its own D-Bus
# session and empty XDG folders, with GLib criticals fatal: kept visible, it is dragged by its
# header with the mouse; the next click stores its place, and after quitting and a new start the
# panel shows there again. Its header's buttons do not drag it.
# Usage: panel_drag_wm.sh <path to quorvalen_testing>
set -euo pipefail

app=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

need_tools panel_drag xwininfo
enter_wm_session panel_drag "$app"

panel_title="Quorvalen for Odoo"
# The panel's page area on screen: x y width height.
geometry() {
  xwininfo -id "$(window_id "$panel_title")" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
place() { geometry | cut -d' ' -f1-2; }

start_openbox "$tmp/openbox.log" || exit 1

pid=
cleanup() {
  local status=$?
  kill $pid "$wm" 2>/dev/null || true
  report_unfinished "$status"
}
trap cleanup EXIT
ask() { timeout 30 "$app" --command="$1" 2>>"$log"; }
page_ready() { grep -q '\[panel\] el río está en pantalla' "$log"; }

start_app 1
check "the panel is open at start" wait_for 30 shown "$panel_title"
timeout 30 "$app" --tray-menu-item panel.pin 2>>"$log"
check "it is kept visible" grep -q true <<<"$(ask panel_pinned)"
check "its page is on screen" wait_for 30 page_ready
xdotool windowactivate --sync "$(window_id "$panel_title")" 2>/dev/null || true
sleep 1
read -r x y w h <<<"$(geometry)"
before="$x $y"

# The primary button on a header button, let go elsewhere: the window stays, nothing is clicked.
xdotool mousemove --sync $((x + w - 20)) $((y + 22)) mousedown 1
xdotool mousemove --sync $((x + w - 120)) $((y + 142))
sleep 0.5
xdotool mouseup 1
sleep 0.5
check "a header button does not move the panel ($before, now $(place))" test "$(place)" = "$before"

# The primary button on the header's title, then the pointer travels and lets go.
xdotool mousemove --sync $((x + 40)) $((y + 22)) mousedown 1
sleep 0.5
for step in 1 2 3 4 5; do
  xdotool mousemove --sync $((x + 40 - 30 * step)) $((y + 22 + 25 * step))
  sleep 0.1
done
sleep 0.3
xdotool mouseup 1
sleep 0.5
moved=$(place)
check "the header drags the panel ($before, now $moved)" test "$moved" != "$before"

# The next click inside the panel, on its text below the header.
xdotool mousemove --sync $((${moved% *} + w / 2)) $((${moved#* } + h / 3)) click 1
stored() { grep -q true <<<"$(ask panel_movido)"; }
check "the next mouse-up stores the place" wait_for 10 stored
check "quitting exits cleanly, with no GLib critical" quit_app

start_app 2
# Kept visible: shown at its place a moment after the start.
at_place() { shown "$panel_title" && test "$(place)" = "$moved"; }
check "after a restart the panel shows where it was left ($moved)" wait_for 15 at_place
check "quitting again exits cleanly" quit_app

finish panel_drag "$log"
