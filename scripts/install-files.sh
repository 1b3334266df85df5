#!/usr/bin/env bash
# Lays out the program, its desktop entry and its icons under a prefix, as both the Debian
# package and the user install need them.
# Usage: install-files.sh <quorvalen executable> <root> <prefix>   (the files go to <root><prefix>)
set -euo pipefail

exe=$1
root=$2
prefix=$3
here=$(cd "$(dirname "$0")/.." && pwd)
app_id=io.quorvalen.Odoo
dest="$root$prefix"

install -D -m 0755 "$exe" "$dest/bin/quorvalen"
# A prefix outside the system's PATH (the user install) gets an entry that names the program's full path.
exec_path=quorvalen
if [ "$prefix" != /usr ]; then exec_path="$prefix/bin/quorvalen"; fi
install -d -m 0755 "$dest/share/applications"
sed -e "s|^Exec=quorvalen|Exec=$exec_path|" "$here/packaging/$app_id.desktop" >"$dest/share/applications/$app_id.desktop"
chmod 0644 "$dest/share/applications/$app_id.desktop"
for png in "$here"/packaging/icons/$app_id-*.png; do
  size=${png##*-}
  size=${size%.png}
  install -D -m 0644 "$png" "$dest/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
install -D -m 0644 "$here/packaging/icons/$app_id.svg" "$dest/share/icons/hicolor/scalable/apps/$app_id.svg"
