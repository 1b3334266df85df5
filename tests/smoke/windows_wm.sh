#!/usr/bin/env bash
# The windows of the real application under Xvfb with a window manager (openbox), its own D-Bus
# session and empty XDG folders: the capture shortcut (typed with xdotool) opens the capture
# overlay once, also when held; Alt+F4 hides it and the shortcut shows it again; a second start
# toggles the panel, an ordinary window here (no tray host) that stays open beside the capture.
# Usage: windows_wm.sh <path to quorvalen>
set -euo pipefail

app=$(realpath "$1")

if [ "${QV_WM_INNER:-}" != 1 ]; then
  for tool in xvfb-run dbus-run-session xauth openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "windows: $tool is missing (scripts/install-deps.sh)"; exit 1; }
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
# Whether a window with exactly this title is mapped.
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
hidden() { ! shown "$1"; }
capture_title="Captura rápida"
panel_title="Quorvalen for Odoo"
shortcut=ctrl+shift+space

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
if ! wait_for 30 wm_running; then echo "FAIL: openbox did not start"; cat "$tmp/openbox.log"; exit 1; fi

"$app" 2>"$log" &
pid=$!
cleanup() { kill "$pid" "$wm" 2>/dev/null || true; }
trap cleanup EXIT

started() { grep -q '\[captura\] atajo global' "$log"; }
if ! wait_for 60 started; then
  echo "FAIL: the application did not finish starting"; cat "$log"; exit 1
fi

# No tray host here: the panel is open from the start, as an ordinary window.
check "the panel is open at start" wait_for 30 shown "$panel_title"
timeout 30 "$app" 2>>"$log"
check "a second start hides the panel" wait_for 10 hidden "$panel_title"
timeout 30 "$app" 2>>"$log"
check "another second start shows it again" wait_for 10 shown "$panel_title"
# Let the window manager finish mapping and focusing before keys are typed.
sleep 1

xdotool key --clearmodifiers "$shortcut"
check "the shortcut opens the capture" wait_for 10 shown "$capture_title"
# Without a tray host the panel is an ordinary window: another window's focus leaves it open.
sleep 1
check "the panel stays open when the capture takes the focus" shown "$panel_title"
sleep 1
check "and it stays open" shown "$capture_title"
window_id() { xdotool search --onlyvisible --name "^$1\$" | head -1; }
first_id=$(window_id "$capture_title")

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

check "still running" kill -0 "$pid"
if ((failures > 0)); then
  echo "---- application stderr ----"
  cat "$log"
  exit 1
fi
echo "windows: all checks passed"
