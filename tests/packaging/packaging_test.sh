#!/usr/bin/env bash
# The desktop entry validates. The user install, into a HOME with a space in it, lays out the
# program, the entry and the icons; GLib starts the program from that entry under Xvfb and it
# registers its tray item; a second start's test options (and the same options sent straight over
# the session bus) do nothing to it; the uninstall removes what the install and the program put
# there. As root (CI) the Debian package is also built from the given executable and checked,
# installed with apt, started the same way, and removed without a trace.
# Usage: packaging_test.sh <quorvalen executable> <tray_watcher executable>
set -euo pipefail

if [ "${1:-}" = --inner ]; then
  # Inside the isolated session: `run PROGRAM` starts it, `launch ENTRY` through GLib, as a menu
  # does. Passes when the tray item registers and the program shrugs off the test options; then
  # ends the program.
  how=$2 what=$3 program=$4 watcher=$5 tmp=$QV_XVFB_TMP
  app_id=io.quorvalen.Odoo
  . "$(dirname "$0")/../smoke/lib.sh"
  "$watcher" >"$tmp/watcher.out" &
  wpid=$!
  wait_for 10 grep -q ready "$tmp/watcher.out" || true
  if [ "$how" = launch ]; then
    # The program inherits gio's standard error.
    gio launch "$what" 2>"$tmp/app.log" || { cat "$tmp/app.log"; kill "$wpid"; exit 1; }
  else
    "$what" 2>"$tmp/app.log" &
  fi
  wait "$wpid" && registered=0 || registered=1
  owner() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$app_id" 2>/dev/null |
      sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
  }
  pid=$(owner)
  if [ "$registered" != 0 ] || [ -z "$pid" ]; then
    echo "FAIL: it starts and registers its tray item"
    cat "$tmp/app.log"
    [ -z "$pid" ] || kill "$pid"
    exit 1
  fi
  echo "ok: it starts and registers its tray item"
  # The test build's way into the tray menu is no option of this program...
  refused() { ! timeout 30 "$program" --tray-menu-item=app.quit 2>/dev/null; }
  check "a second start's --tray-menu-item is refused" refused
  # ...and the running copy ignores it when any process of the user sends it over the bus.
  sent() {
    gdbus call --session --dest "$app_id" --object-path "/${app_id//.//}" \
      --method org.gtk.Application.CommandLine "objectpath '/org/gtk/Application/CommandLine'" \
      "[b'quorvalen']" "{'options': <{'tray-menu-item': <'app.quit'>}>}" >/dev/null
  }
  check "the running copy takes a command line sent over the bus" sent
  # A child that has exited lingers as a zombie until reaped: it counts as gone.
  dead() { local state; ! state=$(ps -o stat= -p "$pid") || [[ $state == Z* ]]; }
  still_running() { ! wait_for 5 dead; }
  check "a tray menu entry sent that way does nothing" still_running
  kill "$pid" 2>/dev/null || true
  wait_for 30 dead || kill -KILL "$pid" 2>/dev/null || true
  if ((failures > 0)); then cat "$tmp/app.log"; fi
  exit $((failures > 0))
fi

exe=$(realpath "$1")
watcher=$(realpath "$2")
here=$(cd "$(dirname "$0")/../.." && pwd)
app_id=io.quorvalen.Odoo
. "$here/tests/smoke/lib.sh"
. "$here/scripts/desktop-exec.sh"

need_tools packaging xvfb-run dbus-run-session xauth gdbus gio desktop-file-validate jq

# Runs the inner part in an isolated session whose folders (HOME among them) live in `dir`.
starts_with_tray() {  # dir, run PROGRAM | launch ENTRY, program
  isolated_session "$1" "$0" --inner "$2" "$3" "$4" "$watcher"
}

check "the desktop entry validates" desktop-file-validate "$here/packaging/$app_id.desktop"
# The test build's hooks (its own feed, key and authority, a rewritable version) never reach the
# shipped program.
check "the program carries no test hooks" bash -c "! grep -qaF -e QV_TEST_UPDATE -e quorvalen-test-version '$exe'"

# The install scripts quote the program's path as the program quotes it in its own autostart
# entry (the same cases as its unit test), so that an uninstall recognises that entry.
exec_cases=(
  "/usr/bin/quorvalen" "/usr/bin/quorvalen"
  "/opt/my apps/quorvalen" '"/opt/my apps/quorvalen"'
  "/opt/100%/quorvalen" "/opt/100%%/quorvalen"
  '/opt/a$b/q' '"/opt/a\\$b/q"'
  '/opt/a"b/q' '"/opt/a\\"b/q"'
  '/opt/a`b/q' '"/opt/a\\`b/q"'
  '/opt/a\b/q' '"/opt/a\\\\b/q"'
  "/opt/it's/q" "\"/opt/it's/q\""
  '/opt/a;rm -rf ~/q' '"/opt/a;rm -rf ~/q"'
  $'/opt/a\nb/q' '"/opt/a\nb/q"'
)
for ((i = 0; i < ${#exec_cases[@]}; i += 2)); do
  check "Exec value of ${exec_cases[i]@Q}" test "$(desktop_exec_value "${exec_cases[i]}")" = "${exec_cases[i + 1]}"
done

# User install, into a HOME with a space in it (GLib refuses an entry whose Exec= leaves it
# unquoted, although desktop-file-validate passes it).
session=$(mktemp -d "${TMPDIR:-/tmp}/qv packaging.XXXXXX")
trap 'rm -rf "$session"' EXIT
home="$session/home"
mkdir -p "$home"
prefix="$home/.local"
entry="$prefix/share/applications/$app_id.desktop"
HOME="$home" "$here/scripts/install-user.sh" "$exe" >/dev/null
check "user install: the program" test -x "$prefix/bin/quorvalen"
check "user install: the entry validates" desktop-file-validate "$entry"
check "user install: the entry runs the installed program" grep -qxF "Exec=\"$prefix/bin/quorvalen\"" "$entry"
check "user install: so does its capture action" grep -qxF "Exec=\"$prefix/bin/quorvalen\" --capture" "$entry"
# A tray program that starts hidden never tells the launcher it has started: no busy cursor.
check "user install: the entry asks for no launch feedback" grep -qx "StartupNotify=false" "$entry"
for size in 16 24 32 48 64 128 256; do
  check "user install: ${size}px icon" test -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
check "user install: GLib starts it from its entry" starts_with_tray "$session" launch "$entry" "$prefix/bin/quorvalen"

# The login start the program writes for itself (as it does when the user turns it on) goes with
# the uninstall; one that runs another copy of the program stays.
autostart="$session/config/autostart/$app_id.desktop"
mkdir -p "$(dirname "$autostart")"
printf '[Desktop Entry]\nType=Application\nName=Quorvalen for Odoo\nTryExec=%s\nExec="%s"\nTerminal=false\nX-GNOME-Autostart-enabled=true\nHidden=false\n' \
  "$prefix/bin/quorvalen" "$prefix/bin/quorvalen" >"$autostart"
HOME="$home" XDG_CONFIG_HOME="$session/config" "$here/scripts/install-user.sh" --uninstall >/dev/null
check "user uninstall removes the program and the entry" test ! -e "$prefix/bin/quorvalen" -a ! -e "$entry"
check "user uninstall removes the program's login start" test ! -e "$autostart"
check "user uninstall leaves no file of the program" test -z "$(find "$prefix" -name "*quorvalen*" -o -name "$app_id*")"
printf '[Desktop Entry]\nType=Application\nName=Quorvalen for Odoo\nExec=/usr/bin/quorvalen\n' >"$autostart"
HOME="$home" XDG_CONFIG_HOME="$session/config" "$here/scripts/install-user.sh" --uninstall >/dev/null
check "user uninstall keeps another copy's login start" test -f "$autostart"

# The Debian package: installing needs root (CI runs as root).
if [ "$(id -u)" = 0 ] && [ "${QV_SKIP_DEB:-}" != 1 ]; then
  out=$(mktemp -d)
  deb=$(QV_DEB_COMPRESSION=none "$here/scripts/build-deb.sh" "$exe" "$out" | tail -1)
  check "the package builds" test -f "$deb"
  check "its dependencies come from the linked libraries" bash -c "dpkg-deb -f '$deb' Depends | grep -q libwebkit2gtk-4.1"
  # A name no package provides (a virtual name without a provider) cannot be installed from.
  not_packages=$(for name in $(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g'); do
    apt-cache show --no-all-versions "$name" >/dev/null 2>&1 || echo "$name"
  done)
  check "each name in its dependencies is a package${not_packages:+ (not: $not_packages)}" test -z "$not_packages"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quorvalen/copyright >"$out/copyright" 2>/dev/null || true
  check "it carries its copyright file" test -s "$out/copyright"
  for dep in $(jq -r '.dependencies | keys[]' "$here/web/package.json"); do
    check "its copyright credits $dep, which the program embeds" grep -qF "($dep)" "$out/copyright"
  done
  if env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >"$out/apt.log" 2>&1; then
    check "apt installs it" true
    dpkg -L quorvalen >"$out/files"
    check "the installed entry validates" desktop-file-validate "/usr/share/applications/$app_id.desktop"
    deb_session=$(mktemp -d)
    check "the installed program starts" starts_with_tray "$deb_session" run /usr/bin/quorvalen /usr/bin/quorvalen
    rm -rf "$deb_session"
    env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 quorvalen >/dev/null 2>&1 || true
    left=$(while IFS= read -r f; do if [ -f "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done <"$out/files")
    check "apt removes every file it installed${left:+ (left: $left)}" test -z "$left"
  else
    cat "$out/apt.log"
    check "apt installs it" false
  fi
  rm -rf "$out"
fi

exit $((failures > 0))
