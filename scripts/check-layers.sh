#!/usr/bin/env bash
# Checks that each layer of core/ includes only the layers below it (core/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

fail=0
check() {  # folder, pattern of includes it must not have
    local hits
    hits=$(git grep -nE "#include \"($2)" -- "$1" || true)
    if [[ -n "$hits" ]]; then
        echo "layering: $1 must not include $2:"
        echo "$hits"
        fail=1
    fi
}
check core/common 'core/(odoo|scoring|app)/|platform/|client/'
check core/odoo 'core/(scoring|app)/|platform/|client/'
check core/scoring 'core/(odoo|app)/|platform/|client/'
check core/app 'platform/linux/|client/'
check platform 'core/(odoo|scoring|app)/|client/'
exit $fail
