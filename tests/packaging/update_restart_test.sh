#!/usr/bin/env bash
# Replace and restart: a user-installed copy of the program (its test build), running under Xvfb
# with its own D-Bus session, is offered a newer version by a local https server (its own
# authority, a signed feed and a signed program made at test time). A second start asks the
# running copy to install it, through the dispatcher: the file is replaced in place, the process
# starts the new program, which owns the single-instance name, answers second starts and asks the
# feed as the new version; it quits cleanly.
# Usage: update_restart_test.sh <quorvalen_testing executable> <update_server executable>
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/smoke/lib.sh"
. "$here/tests/packaging/update_lib.sh"
app=$(realpath "$1")
server=$(realpath "$2")

need_tools update xvfb-run dbus-run-session xauth openssl gdbus perl
enter_isolated_session LANGUAGE=es "$app" "$server"

tmp=$QV_XVFB_TMP
log="$tmp/stderr.log"
app_id=io.quorvalen.Odoo
installed="$HOME/.local/bin/quorvalen"

"$here/scripts/install-user.sh" "$app" >/dev/null
check "installed under ~/.local/bin" test -x "$installed"

# The newer program: the same build with its version bytes rewritten (same length).
newer="$tmp/quorvalen-0.2.0"
perl -0777 -pe 's/quorvalen-test-version:0\.1\.0\0/quorvalen-test-version:0.2.0\0/' "$app" >"$newer"
check "the newer program differs from the installed one" bash -c "! cmp -s '$installed' '$newer'"

make_test_authority "$tmp"
pid= server_pid=
cleanup() { kill $pid $server_pid 2>/dev/null || true; }
trap cleanup EXIT
start_update_server "$server" "$tmp" "$newer" 0.2.0 || exit 1

# A settings file of an older version, naming another feed and key: it still loads, and neither
# is used (the test build takes its own from the environment, the shipped program has its own).
data="$XDG_DATA_HOME/$app_id"
mkdir -p -m 700 "$data"
printf '{"orden_rio":"fecha","update_endpoint":"https://127.0.0.1:1/updates/{{target}}/{{arch}}/{{current_version}}","update_public_key":"%s"}\n' \
  "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3" >"$data/instances.json"

started() { grep -c '\[captura\] atajo global\|\[captura\] ningún atajo' "$log" | grep -qx "$1"; }
"$installed" 2>"$log" &
pid=$!
wait_for 60 started 1 || { echo "FAIL: the program did not finish starting"; cat "$log"; exit 1; }

ask() { timeout 60 "$installed" --command="$1" 2>>"$log"; }
before=$(ask check_update || true)
check "the running copy is offered 0.2.0 ($before)" grep -q '"hay":true.*"version":"0.2.0"' <<<"$before"
old_inode=$(stat -c %i "$installed")

# The answer may be cut off by the restart itself; what counts is what follows.
ask install_update >"$tmp/install.out" || true
replaced() { [ "$(stat -c %i "$installed")" != "$old_inode" ]; }
check "the program file is replaced" wait_for 60 replaced
check "by the served program, byte for byte" cmp -s "$installed" "$newer"
check "executable (0755)" test "$(stat -c %a "$installed")" = 755
check "no temporary file left beside it" test "$(ls -A "$(dirname "$installed")")" = quorvalen
check "the restart is logged" wait_for 30 grep -qF "[actualizar] arrancando $installed" "$log"
check "the new program starts in the same process" wait_for 60 started 2
# Without it, a second start would become the first copy and wait for its own quit.
((failures == 0)) || finish update "$log"
check "it runs the new file" test "$(stat -L -c %i "/proc/$pid/exe")" = "$(stat -c %i "$installed")"
owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$app_id" 2>/dev/null
}
check "it owns the single-instance name" wait_for 30 grep -qx "(uint32 $pid,)" <<<"$(owner)"
after=$(ask check_update || true)
check "a second start reaches it and it sees no newer version ($after)" grep -q '"hay":false' <<<"$after"
check "it asks the feed as 0.2.0" grep -q '^/updates/linux/[^/]*/0\.2\.0 204$' "$tmp/server.log"

quit_through_tray "$installed" "$pid" "$log"
pid=

finish update "$log"
