#!/usr/bin/env bash
# An install cut short: a user-installed copy of the program (its test build), under Xvfb with
# its own D-Bus session, is offered a newer version by a local https server that sends the first
# bytes of the program and then nothing more.
# - Quit from the tray menu while the download hangs: the program exits at once with 0, the
#   program file is the one installed, nothing is left beside it and nothing restarts.
# - A program killed while the download hangs leaves the download beside the program; the next
#   start removes it.
# - SIGTERM while the download hangs ends the program as Quit does: 0, nothing left beside it.
# Usage: update_quit_test.sh <quorvalen_testing executable> <update_server executable>
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/smoke/lib.sh"
. "$here/tests/packaging/update_lib.sh"
app=$(realpath "$1")
server=$(realpath "$2")

need_tools update-quit xvfb-run dbus-run-session xauth openssl perl
enter_isolated_session LANGUAGE=es "$app" "$server"

tmp=$QV_XVFB_TMP
log="$tmp/stderr.log"
installed="$HOME/.local/bin/quorvalen"
folder=$(dirname "$installed")

"$here/scripts/install-user.sh" "$app" >/dev/null
newer="$tmp/quorvalen-0.2.0"
perl -0777 -pe 's/quorvalen-test-version:0\.1\.0\0/quorvalen-test-version:0.2.0\0/' "$app" >"$newer"

make_test_authority "$tmp"
pid= server_pid= asker=
cleanup() { kill $pid $server_pid $asker 2>/dev/null || true; }
trap cleanup EXIT
start_update_server "$server" "$tmp" "$newer" 0.2.0 stall || exit 1

starts=0
start_app() {
  "$installed" 2>>"$log" &
  pid=$!
  starts=$((starts + 1))
  started() { grep -c '\[captura\] atajo global\|\[captura\] ningún atajo' "$log" | grep -qx "$starts"; }
  wait_for 60 started || { echo "FAIL: the program did not finish starting"; cat "$log"; exit 1; }
}
downloads() { find "$folder" -maxdepth 1 -name '.quorvalen-update-*' "$@"; }
# A download beside the program that has begun to arrive.
arriving() { [ -n "$(downloads -size +0)" ]; }
# Asks the running copy to install, in the background: the answer waits for the install.
install_in_background() {
  timeout 120 "$installed" --command=install_update >"$tmp/install.out" 2>>"$log" &
  asker=$!
}
old_inode=$(stat -c %i "$installed")

start_app
install_in_background
check "the download begins beside the program" wait_for 60 arriving
quit_through_tray "$installed" "$pid" "$log"
pid=
check "the program file is the one installed" test "$(stat -c %i "$installed")" = "$old_inode"
check "byte for byte" cmp -s "$installed" "$app"
check "nothing is left beside it" test -z "$(downloads)"
check "the cancelled install is logged" grep -q '^\[actualizar\] no se pudo instalar: ' "$log"
check "nothing restarts" bash -c "! grep -qF '[actualizar] arrancando' '$log'"
wait "$asker" 2>/dev/null || true
asker=

start_app
install_in_background
check "another download begins" wait_for 60 arriving
stale=$(downloads)
kill -KILL "$pid"
check "a killed program ends" wait_for 30 gone "$pid"
pid=
check "and leaves its download beside the program" test -f "$stale"
wait "$asker" 2>/dev/null || true
asker=
start_app
check "the next start removes it" wait_for 30 test ! -e "$stale"
check "and says so" grep -qF "[actualizar] borrada una descarga a medias: $stale" "$log"
check "the program file is still the one installed" cmp -s "$installed" "$app"
wait "$asker" 2>/dev/null || true
asker=
# The desktop's SIGTERM at log-out ends it as Quit does: the download goes with it.
install_in_background
check "a third download begins" wait_for 60 arriving
kill -TERM "$pid"
check "SIGTERM ends the program" wait_for 30 gone "$pid"
wait "$pid" 2>/dev/null && code=0 || code=$?
pid=
check "as Quit does, with 0" test "$code" = 0
check "and leaves nothing beside it" test -z "$(downloads)"
wait "$asker" 2>/dev/null || true
asker=
start_app
quit_through_tray "$installed" "$pid" "$log"
pid=

finish update-quit "$log"
