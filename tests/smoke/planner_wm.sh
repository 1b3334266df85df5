#!/usr/bin/env bash
# The planner window of the real application under Xvfb with a window manager (openbox), its own
# D-Bus session and empty XDG folders, with GLib criticals fatal: the tray menu opens the planner
# beside the open panel, and the place the user dragged it to survives closing it, quitting and a
# new start; Ctrl+W typed in its page hides it; quitting exits cleanly.
# Usage: planner_wm.sh <path to quorvalen>
set -euo pipefail

app=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

enter_wm_session planner "$app"

position() { xdotool getwindowgeometry "$(window_id "$1")" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
planner_title="Quorvalen for Odoo — Planificar"
panel_title="Quorvalen for Odoo"

start_openbox "$tmp/openbox.log" || exit 1

pid=
cleanup() {
  local status=$?
  kill $pid "$wm" 2>/dev/null || true
  report_unfinished "$status"
}
trap cleanup EXIT

start_app 1
check "the panel is open at start" wait_for 30 shown "$panel_title"
timeout 30 "$app" --tray-menu-item planner.open 2>>"$log"
check "the menu opens the planner" wait_for 10 shown "$planner_title"
sleep 2
check "the panel's web process is alive" bash -c "! grep -q 'proceso web terminó' '$log'"

# Where the user drags it (all of it on screen, or the window manager would pull it back in at the
# next start), then closes it with the window manager's close.
xdotool windowmove --sync "$(window_id "$planner_title")" 150 50
sleep 1
before=$(position "$planner_title")
xdotool windowactivate --sync "$(window_id "$planner_title")"
prime_keyboard
xdotool key alt+F4
check "Alt+F4 hides the planner" wait_for 10 hidden "$planner_title"
# Another window takes the focus after the hide.
xdotool windowactivate "$(window_id "$panel_title")" 2>/dev/null || true
sleep 1
check "quitting exits cleanly, with no GLib critical" quit_app

start_app 2
timeout 30 "$app" --tray-menu-item planner.open 2>>"$log"
check "the planner opens after a restart" wait_for 10 shown "$planner_title"
sleep 1
after=$(position "$planner_title")
check "it opens where it was left ($before, now $after)" test "$before" = "$after"
xdotool windowactivate --sync "$(window_id "$planner_title")"
sleep 1
xdotool key ctrl+w
check "Ctrl+W in the page hides the planner" wait_for 10 hidden "$planner_title"
check "quitting again exits cleanly" quit_app

finish planner "$log"
