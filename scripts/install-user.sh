#!/usr/bin/env bash
# Installs Quorvalen for the current user only, under ~/.local: the program (which then updates
# itself in place), its desktop entry and its icons. `--uninstall` removes them again, with the
# program's own login-start entry. Building the program first installs what building and running
# it need (scripts/install-deps.sh, as run.sh does); given an executable, nothing is installed.
# Usage: install-user.sh [quorvalen executable] | install-user.sh --uninstall
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
prefix=${QV_USER_PREFIX:-$HOME/.local}
app_id=io.quorvalen.Odoo

# The login start the program may have set up for itself, when it runs this install's program
# (by the path installed or the one it resolves to): a system copy's entry is not ours to remove.
remove_autostart() {
  local config=${XDG_CONFIG_HOME:-}
  [[ $config == /* ]] || config=$HOME/.config
  local entry="$config/autostart/$app_id.desktop" program="$prefix/bin/quorvalen" exec_line
  [ -f "$entry" ] || return 0
  . "$here/scripts/desktop-exec.sh"
  exec_line=$(sed -n '/^\[Desktop Entry\]/,/^\[/s/^Exec *= *//p' "$entry" | head -1)
  if [ "$exec_line" = "$(desktop_exec_value "$program")" ] ||
    { [ -e "$program" ] && [ "$exec_line" = "$(desktop_exec_value "$(realpath "$program")")" ]; }; then
    rm -f "$entry"
  fi
}

if [ "${1:-}" = --uninstall ]; then
  remove_autostart
  rm -f "$prefix/bin/quorvalen" "$prefix/share/applications/$app_id.desktop"
  find "$prefix/share/icons/hicolor" -name "$app_id.*" -delete 2>/dev/null || true
else
  exe=${1:-}
  if [ -z "$exe" ]; then
    "$here/scripts/install-deps.sh"
    cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    cmake --build "$here/build/release" -t quorvalen
    exe="$here/build/release/client/quorvalen"
  fi
  "$here/scripts/install-files.sh" "$exe" "" "$prefix"
  echo "installed $prefix/bin/quorvalen"
fi
# Menus and icon caches pick the change up at once where the tools exist.
command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
