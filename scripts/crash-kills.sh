#!/usr/bin/env bash
# The long run of the kill test: the headless driver killed (SIGKILL) KILLS times (default 200) at
# random moments of its start-up (fresh and old caches), settings saves, sync rounds, queue replays
# and follow-up rounds against the fake Odoo, each kill followed by the checks of the data folder.
# SEED replays a run (the seed is printed first). Uses the Debug build with the sanitizers, as CI
# does (BUILD_DIR, default build/debug); prints where the kills landed.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build/debug}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
fi
cmake --build "$build" --target test_crash
export QV_CRASH_KILLS="${1:-${KILLS:-200}}"
if [ -n "${SEED:-}" ]; then export QV_CRASH_SEED="$SEED"; fi
start=$(date +%s)
"$build/tests/test_crash" --gtest_filter='KillTest.*'
echo "crash kills: $(( $(date +%s) - start )) s in all"
