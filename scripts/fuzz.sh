#!/usr/bin/env bash
# Builds every fuzz target with clang-16 (libFuzzer, ASan, UBSan) and runs each on a copy of its
# seed corpus for a bounded time: FUZZ_SECONDS per target (default 60; CI passes a few seconds,
# a long run passes minutes or hours). FUZZ_TARGETS picks some targets by name ("jsonrpc_answer
# settings_file"). Exits non-zero on the first finding; the crashing input lands in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_FUZZ=ON -DQV_BUILD_CLIENT=OFF \
  -DQV_BUILD_BENCH=OFF -DBUILD_TESTING=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
targets=()
for source in fuzz/*_fuzz.cpp; do
  name="$(basename "$source" .cpp)"
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" ${name%_fuzz} "* ]]; then continue; fi
  targets+=("$name")
done
cmake --build build/fuzz --target "${targets[@]}"

for name in "${targets[@]}"; do
  seeds="fuzz/corpus/${name%_fuzz}"
  work="build/fuzz/corpus/${name%_fuzz}"
  mkdir -p "$work"
  cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  # max_len leaves room for the deeply nested seeds.
  "build/fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/${name%_fuzz}-" "$work"
done
