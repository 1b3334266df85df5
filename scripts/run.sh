#!/usr/bin/env bash
# Installs what building and running need (not the test tools), builds the Release build and
# starts the application. Arguments are passed on (a second start with --capture toggles the
# quick-capture window).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "quorvalen: no graphical display here (DISPLAY and WAYLAND_DISPLAY are unset); run it inside a desktop session." >&2
  exit 1
fi

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQV_BUILD_BENCH=OFF
cmake --build build/release --target quorvalen
exec ./build/release/client/quorvalen "$@"
