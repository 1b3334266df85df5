#!/usr/bin/env bash
# Builds the fuzz targets with clang-16 (libFuzzer, ASan, UBSan) and runs each on a copy of its
# seed corpus for a bounded time (FUZZ_SECONDS, default 60). Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_FUZZ=ON -DQV_BUILD_CLIENT=OFF \
  -DQV_BUILD_BENCH=OFF -DBUILD_TESTING=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
cmake --build build/fuzz --target parse_capture_fuzz

for target in build/fuzz/fuzz/*_fuzz; do
  name="$(basename "$target")"
  seeds="fuzz/corpus/${name%_fuzz}"
  work="build/fuzz/corpus/${name%_fuzz}"
  mkdir -p "$work"
  cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -max_len=1024 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$work"
done
