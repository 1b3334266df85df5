#!/usr/bin/env bash
# Fails when code under core/ or client/ reads a variable after moving it, including a move and a
# read in two arguments of one call, whose order the compiler picks (clang-tidy's
# bugprone-use-after-move). Reads the Debug build's compile_commands.json (BUILD_DIR to use
# another); run it after configuring that build.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${BUILD_DIR:-build/debug}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing: configure the build first" >&2
  exit 1
fi

# The build is g++'s: clang 16 spells C++23 as c++2b, and libstdc++ 12 gates <expected> on a
# concepts level that clang reports lower than it supports (as in the fuzz build). The compiler's
# own warnings are g++'s business (-w).
tidy="$build/tidy"
mkdir -p "$tidy"
sed 's/-std=c++23/-std=c++2b/g' "$build/compile_commands.json" >"$tidy/compile_commands.json"

run-clang-tidy-16 -quiet -p "$tidy" -j "$(nproc)" \
  -config="{Checks: '-*,bugprone-use-after-move', WarningsAsErrors: 'bugprone-use-after-move'}" \
  -header-filter="^$root/(core|client)/" \
  -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
  -extra-arg=-w \
  "^$root/(core|client)/.*\.cpp$" >"$tidy/report.txt" 2>&1 || {
  grep -E -A6 'warning:|error:' "$tidy/report.txt" >&2 || cat "$tidy/report.txt" >&2
  echo "check-moves: a variable is read after it was moved (report: $tidy/report.txt)" >&2
  exit 1
}
