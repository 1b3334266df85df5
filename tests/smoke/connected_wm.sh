#!/usr/bin/env bash
# The real application connected to the fake Odoo program, under Xvfb with a window manager
# (openbox), its own D-Bus session with an unlocked GNOME Keyring holding the account's key, a
# tray host that stays, and GLib criticals fatal:
# - the account's key, stored as an older version stored it, is read and kept as the data folder's;
# - the global capture shortcut (typed with xdotool) opens the capture, and a typed line becomes
#   a task in the fake Odoo; so does a line typed after `quorvalen --capture`;
# - a panel action held for its 5 s undo window is sent at once when the panel hides on focus
#   loss, and the task is closed in the fake Odoo;
# - with no copy running, --capture starts the program with the capture open, and SIGTERM ends it
#   as Quit does.
# Usage: connected_wm.sh <path to quorvalen> <path to fake_odoo_server> <path to tray_host>
set -euo pipefail

app=$(realpath "$1")
odoo_server=$(realpath "$2")
tray_host=$(realpath "$3")
. "$(dirname "$0")/lib.sh"

need_tools connected xmessage gnome-keyring-daemon secret-tool curl jq sha256sum
enter_wm_session connected "$app" "$odoo_server" "$tray_host"
: >"$log"
capture_title="Captura rápida"
panel_title="Quorvalen for Odoo"
data="$XDG_DATA_HOME/io.quorvalen.Odoo"

pids=()
pid=
cleanup() {
  local status=$?
  kill $pid "${pids[@]}" 2>/dev/null || true
  report_unfinished "$status"
}
trap cleanup EXIT

# The keyring's own password (not an API key) comes on standard input.
printf 'made-up keyring password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null

"$odoo_server" >"$tmp/odoo.out" 2>"$tmp/odoo.log" &
pids+=($!)
wait_for 30 grep -q 'fake_odoo: ready' "$tmp/odoo.out" || { echo "FAIL: the fake Odoo did not start"; exit 1; }
line=$(grep 'fake_odoo: account=Alpha ' "$tmp/odoo.out")
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
url=$(field url) db=$(field db) login=$(field login) key=$(field key)

# Odoo's own answer over its JSON-RPC, with the account's login and key.
rpc() {  # service, method, args (JSON)
  curl -sf -H 'Content-Type: application/json' "$url/jsonrpc" \
    -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"call\",\"params\":{\"service\":\"$1\",\"method\":\"$2\",\"args\":$3}}"
}
uid=$(rpc common authenticate "[\"$db\",\"$login\",\"$key\",{}]" | jq -r .result)
tasks() {  # domain (JSON) → the matching tasks' names and states, one per line
  rpc object execute_kw "[\"$db\",$uid,\"$key\",\"project.task\",\"search_read\",[$1],{\"fields\":[\"name\",\"state\"]}]" |
    jq -r '.result[] | "\(.name)\t\(.state)"'
}
task_named() { tasks "[[\"name\",\"=\",\"$1\"]]" | grep -q .; }
# Each look asks the fake Odoo: poll by the clock, not by a count of tries.
within() {  # seconds, command...
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS <= until)); do
    if "$@"; then return 0; fi
    sleep 0.3
  done
  return 1
}

# The connection as the onboarding saves it: the settings file, and the key in the keyring only.
instance=$(printf '%s|%s|%s' "$db" '2019-03-04 10:11:12' 'Alpha One' | sha256sum | cut -d' ' -f1)
mkdir -p "$data"
chmod 700 "$data"
jq -n --arg i "$instance" --arg u "$url" --arg d "$db" --arg l "$login" \
  '{instances: [{instance: $i, base_url: $u, db: $d, login: $l, monogram: "AO"}]}' >"$data/instances.json"
chmod 600 "$data/instances.json"
printf '%s' "$key" | secret-tool store --label="Quorvalen for Odoo ($instance)" service "Quorvalen for Odoo" account "$instance"

"$tray_host" >"$tmp/tray.out" &
pids+=($!)
wait_for 10 grep -q ready "$tmp/tray.out" || { echo "FAIL: the tray host did not start"; exit 1; }
start_openbox "$tmp/openbox.log" || exit 1
pids+=("$wm")

"$app" 2>>"$log" &
pid=$!
wait_for 60 grep -q '\[captura\] atajo global' "$log" || { echo "FAIL: no capture shortcut"; cat "$log"; exit 1; }
check "the account syncs" wait_for 60 grep -q '\[sync\] AO · ' "$log"
# The key was stored as an older version stores it; the sync's read keeps it as this folder's.
own_key() {
  local found  # secret-tool writes the attributes to its error stream
  found=$(secret-tool search --all service "Quorvalen for Odoo" account "$instance" 2>&1)
  grep -qx "attribute.data_folder = $(cat "$data/keyring-id")" <<<"$found"
}
check "the older key is kept as this data folder's" own_key

# Types a line into the capture once it has the focus, and saves it with Enter.
type_capture() {  # text
  local win
  win=$(window_id "$capture_title")
  [ -n "$win" ] || return 1
  wait_for 10 bash -c "test \"\$(xdotool getactivewindow 2>/dev/null)\" = '$win'" || return 1
  sleep 1  # the page resets its line when the capture is shown
  xdotool type --delay 30 "$1"
  sleep 0.5
  xdotool key Return
}

prime_keyboard
xdotool key ctrl+shift+space
check "the shortcut opens the capture" wait_for 10 shown "$capture_title"
check "the capture has the focus" type_capture "Comprar pilas"
check "the typed line is a task in Odoo" within 20 task_named "Comprar pilas"
check "the capture closes after saving" wait_for 10 hidden "$capture_title"

timeout 30 "$app" --capture 2>>"$log"
check "--capture opens the capture" wait_for 10 shown "$capture_title"
check "the capture has the focus again" type_capture "Llamar al fontanero"
check "the second line is a task in Odoo" within 20 task_named "Llamar al fontanero"
check "the capture closes again" wait_for 10 hidden "$capture_title"

# The panel beside a tray hides when it loses the focus; an action held for its undo window goes
# out then, not 5 s later and not never.
# Another application's window, open first; brought forward later.
xmessage -geometry +100+500 "otra ventana" &
pids+=($!)
wait_for 10 xdotool search --onlyvisible --name '^xmessage$' >/dev/null
other=$(xdotool search --onlyvisible --name '^xmessage$' | head -1)
timeout 30 "$app" 2>>"$log"
check "a second start shows the panel" wait_for 10 shown "$panel_title"
open_before=$(tasks '[["state","not in",["1_done","1_canceled"]]]' | sort)
closed_one() {
  local now
  now=$(tasks '[["state","not in",["1_done","1_canceled"]]]' | sort)
  test "$(comm -23 <(echo "$open_before") <(echo "$now") | wc -l)" = 1
}
still_open() { ! closed_one; }
xdotool windowactivate --sync "$(window_id "$panel_title")"
sleep 2
# The first overdue row is the time-off request; the second, a task that D closes.
xdotool key Down Down
sleep 0.3
xdotool key d
pressed_at=$EPOCHREALTIME
sleep 0.5
check "nothing is sent while the action is held" still_open
xdotool windowactivate "$other"
check "the panel hides on focus loss" wait_for 5 hidden "$panel_title"
check "the held action closes one task in Odoo" within 20 closed_one
# At the hide, about 1 s after the key (the key and the looks at Odoo take their time too); the
# hold alone would send it no sooner than 5 s after the key.
took=$(awk -v a="$pressed_at" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
check "it went out when the panel hid, not at the end of the hold (${took} s after the key)" \
  awk -v t="$took" 'BEGIN { exit !(t < 5) }'

quit=0
timeout 30 "$app" --tray-menu-item app.quit 2>>"$log" || quit=$?
code=0
wait "$pid" || code=$?
pid=
check "quitting exits cleanly, with no GLib critical" test "$quit:$code" = 0:0

# With no copy running, --capture starts the program with the capture open (a key bound to it
# needs one press); the desktop's SIGTERM at log-out ends it as Quit does.
"$app" --capture 2>>"$log" &
pid=$!
check "--capture with no copy running opens the capture once started" wait_for 60 shown "$capture_title"
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=
check "SIGTERM ends it as Quit does" test "$code" = 0
check "the end by SIGTERM is logged" grep -qF '[salida] SIGTERM recibido' "$log"

finish connected "$log"
