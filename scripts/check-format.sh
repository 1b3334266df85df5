#!/usr/bin/env bash
# Fails when a C++ file under version control differs from clang-format's output, or when the page's
# sources and tests fail ESLint or differ from Prettier's output (their node_modules come with the
# build's npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || true)
if ((${#files[@]} > 0)); then clang-format --dry-run --Werror "${files[@]}"; fi

if [ ! -d web/node_modules ]; then
  echo "web/node_modules is missing: build once (npm ci runs with the build) before checking the page" >&2
  exit 1
fi
cd web
node node_modules/eslint/bin/eslint.js --max-warnings 0 .
node node_modules/prettier/bin/prettier.cjs --check --log-level warn .
