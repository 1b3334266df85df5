#!/usr/bin/env bash
# The planner window of the real application under Xvfb with a window manager (openbox), its own
# D-Bus session and empty XDG folders, with GLib criticals fatal: the tray menu opens the planner
# beside the open panel, and the place the user dragged it to survives closing it, quitting and a
# new start; quitting exits cleanly.
# Usage: planner_wm.sh <path to quorvalen>
set -euo pipefail

app=$(realpath "$1")

if [ "${QV_WM_INNER:-}" != 1 ]; then
  for tool in xvfb-run dbus-run-session xauth openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "planner: $tool is missing (scripts/install-deps.sh)"; exit 1; }
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/data" "$tmp/run" "$tmp/config" "$tmp/cache" "$tmp/home"
  chmod 700 "$tmp/run"
  status=0
  # The GUI stack's process-lifetime allocations would fail every exit under LeakSanitizer.
  env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" LANGUAGE=es LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 QV_WM_INNER=1 QV_WM_TMP="$tmp" \
    G_DEBUG=fatal-criticals LSAN_OPTIONS=detect_leaks=0 \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$app" || status=$?
  exit "$status"
fi

tmp=$QV_WM_TMP
log="$tmp/stderr.log"
failures=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
wait_for() {  # seconds, command...
  local tries=$(($1 * 10)); shift
  while ((tries-- > 0)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
hidden() { ! shown "$1"; }
window_id() { xdotool search --onlyvisible --name "^$1\$" | head -1; }
position() { xdotool getwindowgeometry "$(window_id "$1")" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
planner_title="Quorvalen for Odoo — Planificar"
panel_title="Quorvalen for Odoo"

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
if ! wait_for 30 wm_running; then echo "FAIL: openbox did not start"; cat "$tmp/openbox.log"; exit 1; fi

pid=
cleanup() { kill $pid "$wm" 2>/dev/null || true; }
trap cleanup EXIT
start_app() {
  "$app" 2>>"$log" &
  pid=$!
  started() { grep -c '\[captura\] atajo global\|\[captura\] ningún atajo' "$log" | grep -qx "$1"; }
  wait_for 60 started "$1" || { echo "FAIL: the application did not finish starting"; cat "$log"; exit 1; }
}
quit_app() {
  timeout 30 "$app" --tray-menu-item app.quit 2>>"$log"
  local status=0
  wait "$pid" || status=$?
  pid=
  return "$status"
}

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
check "quitting again exits cleanly" quit_app

if ((failures > 0)); then
  echo "---- application stderr ----"
  cat "$log"
  exit 1
fi
echo "planner: all checks passed"
