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

. "$here/scripts/desktop-exec.sh"

install -D -m 0755 "$exe" "$dest/bin/quorvalen"
# A prefix outside the system's PATH (the user install) gets an entry that names the program's
# full path, quoted as the desktop entry rules ask (a HOME with a space in it).
exec_value=quorvalen
if [ "$prefix" != /usr ]; then exec_value=$(desktop_exec_value "$prefix/bin/quorvalen"); fi
install -d -m 0755 "$dest/share/applications"
entry="$dest/share/applications/$app_id.desktop"
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    'Exec=quorvalen' | 'Exec=quorvalen '*) line="Exec=$exec_value${line#Exec=quorvalen}" ;;
  esac
  printf '%s\n' "$line"
done <"$here/packaging/$app_id.desktop" >"$entry"
chmod 0644 "$entry"
for png in "$here"/packaging/icons/$app_id-*.png; do
  size=${png##*-}
  size=${size%.png}
  install -D -m 0644 "$png" "$dest/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
install -D -m 0644 "$here/packaging/icons/$app_id.svg" "$dest/share/icons/hicolor/scalable/apps/$app_id.svg"
