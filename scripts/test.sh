#!/usr/bin/env bash
# Installs what is missing (the test tools among them), builds the Debug build with AddressSanitizer
# and UBSan, runs every test, fuzzes the parsers for a bounded time, and checks the formatting and
# that nothing is read after it was moved. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh --test
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
cmake --build build/debug
ctest --test-dir build/debug --output-on-failure --timeout 600 -j "$(nproc)"
FUZZ_SECONDS="${FUZZ_SECONDS:-10}" ./scripts/fuzz.sh
./scripts/check-format.sh
./scripts/check-moves.sh
./scripts/check-layers.sh
