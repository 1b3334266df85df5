#!/usr/bin/env bash
# The desktop entry validates; the user install lays out the program, the entry and the icons
# under a prefix, and the installed program starts under Xvfb and registers its tray item. As
# root (CI) the Debian package is also built from the given executable, installed with apt and
# started the same way, then removed.
# Usage: packaging_test.sh <quorvalen executable> <tray_watcher executable>
set -euo pipefail

if [ "${1:-}" = --inner ]; then
  program=$2 watcher=$3 tmp=$4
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
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# Starts `program` under Xvfb with its own session bus and folders, next to a stand-in tray host;
# passes when the host sees the item register, then quits the program through its tray menu.
starts_with_tray() {
  local program=$1
  local tmp status=0
  tmp=$(mktemp -d)
  mkdir -p "$tmp/data" "$tmp/run" "$tmp/config" "$tmp/cache" "$tmp/home"
  chmod 700 "$tmp/run"
  env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 QV_PKG_INNER=1 LSAN_OPTIONS=detect_leaks=0 \
    G_DEBUG=fatal-criticals \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" --inner "$program" "$watcher" "$tmp" || status=$?
  rm -rf "$tmp"
  return "$status"
}


check "the desktop entry validates" desktop-file-validate "$here/packaging/$app_id.desktop"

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
