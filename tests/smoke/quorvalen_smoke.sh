#!/usr/bin/env bash
# Smoke test of the real application: under Xvfb, with its own D-Bus session and empty XDG
# folders, it starts, moves the previous data folder, creates the cache privately, logs its
# start-up lines, answers second starts, and quits with 0 through the tray menu's quit entry
# (reached with the hidden option --tray-menu-item of a second start); a broken cache stops it.
# Usage: quorvalen_smoke.sh <path to quorvalen>
set -euo pipefail

app=$(realpath "$1")
app_id=io.quorvalen.Odoo
previous_id=io.quorvalen.odoo-tray

. "$(dirname "$0")/lib.sh"

need_tools smoke xvfb-run dbus-run-session xauth
enter_isolated_session LANGUAGE=es "$app"

tmp=$QV_XVFB_TMP
log="$tmp/stderr.log"
data="$XDG_DATA_HOME/$app_id"
mode_of() { stat -c %a "$1"; }

# An earlier build's data folder, to be moved into place.
mkdir -p "$XDG_DATA_HOME/$previous_id"
echo "de antes" > "$XDG_DATA_HOME/$previous_id/nota.txt"

"$app" 2>"$log" &
pid=$!

started() { grep -q '\[captura\] \(atajo global\|ningún atajo\)' "$log"; }
if ! wait_for 60 started; then
  echo "FAIL: the application did not finish starting"; cat "$log"; kill "$pid" 2>/dev/null || true; exit 1
fi
wait_for 10 test -e "$data/quorvalen.db" || true

check "data folder is 0700" test "$(mode_of "$data")" = 700
check "cache is 0600" test "$(mode_of "$data/quorvalen.db")" = 600
for side in "$data/quorvalen.db-wal" "$data/quorvalen.db-shm"; do
  if [ -e "$side" ]; then check "$(basename "$side") is 0600" test "$(mode_of "$side")" = 600; fi
done
check "previous folder moved" test -f "$data/nota.txt" -a ! -e "$XDG_DATA_HOME/$previous_id"
check "move logged" grep -qF "[mudanza] 1 fichero(s) movidos desde $previous_id" "$log"
check "settings absence logged" grep -qF "[config] sin configuración previa en $data/instances.json" "$log"
check "capture shortcut registered" grep -qF "[captura] atajo global: Ctrl+Mayús+Espacio" "$log"

# Without a tray host the panel opens at start: the embedded front end renders in WebKitGTK. The shot is
# kept as an artifact when QV_SMOKE_SHOTS names a folder.
if command -v import >/dev/null && command -v identify >/dev/null; then
  shot="$tmp/panel.png"
  rendered() {
    import -window root "$shot" 2>/dev/null || return 1
    # An empty or single-colour screen has a handful of colours; rendered text has many.
    test "$(identify -format %k "$shot" 2>/dev/null || echo 0)" -gt 200
  }
  render_deadline=$((SECONDS + 60))
  until rendered || ((SECONDS > render_deadline)); do sleep 0.5; done
  check "the panel renders the front end" rendered
  if [ -n "${QV_SMOKE_SHOTS:-}" ]; then mkdir -p "$QV_SMOKE_SHOTS" && cp "$shot" "$QV_SMOKE_SHOTS/panel.png"; fi
fi
check "no page error from the front end" bash -c "! grep -q 'CONSOLE.*ERROR\|Refused to' '$log'"
second=0
timeout 30 "$app" 2>>"$log" || second=$?
check "second start exits 0" test "$second" = 0
capture=0
timeout 30 "$app" --capture 2>>"$log" || capture=$?
check "second start with --capture exits 0" test "$capture" = 0
check "still running" kill -0 "$pid"

quit_through_tray "$app" "$pid" "$log"

# A cache that cannot be opened is told in a window of the program's own, in the user's language
# (no notification service runs here); once it is closed, start-up ends with the error's text and a
# non-zero code.
mkdir -p "$tmp/broken/$app_id/quorvalen.db"
broken=0
XDG_DATA_HOME="$tmp/broken" timeout 60 "$app" 2>"$tmp/broken.log" &
broken_pid=$!
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name 'Quorvalen for Odoo no puede arrancar' 2>/dev/null | head -n 1 || true)
check "a broken cache is told in a window" test -n "$dialog"
if [ -n "$dialog" ]; then
  if [ -n "${QV_SMOKE_SHOTS:-}" ] && command -v import >/dev/null; then
    mkdir -p "$QV_SMOKE_SHOTS" && import -window root "$QV_SMOKE_SHOTS/broken-cache.png" 2>/dev/null || true
  fi
  # No window manager here: the focus is given straight, and Enter presses Close.
  timeout 10 xdotool windowfocus --sync "$dialog" key --clearmodifiers Return || true
fi
wait "$broken_pid" || broken=$?
check "a broken cache stops start-up" test "$broken" = 1
check "the fatal line carries the error" grep -q '^error al arrancar Quorvalen for Odoo: no se pudo abrir el cache: ' "$tmp/broken.log"

finish smoke "$log"
