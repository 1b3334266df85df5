#!/usr/bin/env bash
# Runs a test executable of the real shell under Xvfb, with its own D-Bus session and empty XDG
# folders. Usage: run_under_xvfb.sh <test executable> [gtest options]
set -euo pipefail
for tool in xvfb-run dbus-run-session xauth; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh --test)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data" "$tmp/run" "$tmp/config" "$tmp/cache" "$tmp/home"
chmod 700 "$tmp/run"
# The GUI stack's process-lifetime allocations would fail every exit under LeakSanitizer.
env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" LANGUAGE=es LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 LSAN_OPTIONS=detect_leaks=0 \
  G_DEBUG=fatal-criticals \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1280x800x24" dbus-run-session -- "$@"
