#!/usr/bin/env bash
# The desktop entry validates; the user install lays out the program, the entry and the icons
# under a prefix, and the installed program starts under Xvfb and registers its tray item. As
# root (CI) the Debian package is also built from the given executable, installed with apt and
# started the same way, then removed.
# Usage: packaging_test.sh <quorvalen executable> <tray_watcher executable>
set -euo pipefail

if [ "${1:-}" = --inner ]; then
  program=$2 watcher=$3 tmp=$QV_XVFB_TMP
  "$watcher" >"$tmp/watcher.out" &
  wpid=$!
  for _ in $(seq 100); do grep -q ready "$tmp/watcher.out" && break; sleep 0.1; done
  "$program" 2>"$tmp/app.log" &
  apid=$!
  wait "$wpid" && registered=0 || registered=1
  timeout 30 "$program" --tray-menu-item=app.quit 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$apid" 2>/dev/null || break; sleep 0.1; done
  kill "$apid" 2>/dev/null || true
  if [ "$registered" != 0 ]; then cat "$tmp/app.log"; fi
  exit "$registered"
fi

exe=$(realpath "$1")
watcher=$(realpath "$2")
here=$(cd "$(dirname "$0")/../.." && pwd)
app_id=io.quorvalen.Odoo
. "$here/tests/smoke/lib.sh"

# Starts `program` under Xvfb with its own session bus and folders, next to a stand-in tray host;
# passes when the host sees the item register, then quits the program through its tray menu.
starts_with_tray() {
  local program=$1
  local tmp status=0
  tmp=$(mktemp -d)
  isolated_session "$tmp" "$0" --inner "$program" "$watcher" || status=$?
  rm -rf "$tmp"
  return "$status"
}


check "the desktop entry validates" desktop-file-validate "$here/packaging/$app_id.desktop"
# The test build's hooks (its own authority, a rewritable version) never reach the shipped program.
check "the program carries no test hooks" bash -c "! grep -qaF -e QV_TEST_UPDATE_CA -e quorvalen-test-version '$exe'"

# User install.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
QV_USER_PREFIX="$prefix" "$here/scripts/install-user.sh" "$exe" >/dev/null
check "user install: the program" test -x "$prefix/bin/quorvalen"
check "user install: the entry validates" desktop-file-validate "$prefix/share/applications/$app_id.desktop"
check "user install: the entry runs the installed program" \
  grep -qx "Exec=$prefix/bin/quorvalen" "$prefix/share/applications/$app_id.desktop"
for size in 16 24 32 48 64 128 256; do
  check "user install: ${size}px icon" test -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
check "user install: it starts and registers its tray item" starts_with_tray "$prefix/bin/quorvalen"
QV_USER_PREFIX="$prefix" "$here/scripts/install-user.sh" --uninstall >/dev/null
check "user uninstall removes the program and the entry" \
  test ! -e "$prefix/bin/quorvalen" -a ! -e "$prefix/share/applications/$app_id.desktop"

# The Debian package: installing needs root (CI runs as root).
if [ "$(id -u)" = 0 ] && [ "${QV_SKIP_DEB:-}" != 1 ]; then
  out=$(mktemp -d)
  deb=$(QV_DEB_COMPRESSION=none "$here/scripts/build-deb.sh" "$exe" "$out" | tail -1)
  check "the package builds" test -f "$deb"
  check "its dependencies come from the linked libraries" bash -c "dpkg-deb -f '$deb' Depends | grep -q libwebkit2gtk-4.1"
  if env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >"$out/apt.log" 2>&1; then
    check "apt installs it" true
    check "the installed entry validates" desktop-file-validate "/usr/share/applications/$app_id.desktop"
    check "the installed program starts and registers its tray item" starts_with_tray /usr/bin/quorvalen
    env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 quorvalen >/dev/null 2>&1 || true
  else
    cat "$out/apt.log"
    check "apt installs it" false
  fi
  rm -rf "$out"
fi

exit $((failures > 0))
