#!/usr/bin/env bash
# Builds the Debian package with Debian's own tools: a Release build (or the executable given),
# its dependencies read from the libraries it links (dpkg-shlibdeps), the archive by dpkg-deb.
# Building it first installs what building needs (scripts/install-deps.sh, as run.sh does); given
# an executable, nothing is installed and the packaging tools must already be there.
# Usage: build-deb.sh [quorvalen executable] [output folder]     Install: sudo apt install ./quorvalen_*.deb
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-}
out=${2:-$here/build}
if [ -z "$exe" ]; then
  "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  cmake --build "$here/build/release" -t quorvalen
  exe="$here/build/release/client/quorvalen"
fi
version=$(sed -n 's/^project(quorvalen VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg="$work/root"
"$here/scripts/install-files.sh" "$exe" "$pkg" /usr
strip --strip-unneeded "$pkg/usr/bin/quorvalen" 2>/dev/null || true
install -D -m 0644 "$here/packaging/copyright" "$pkg/usr/share/doc/quorvalen/copyright"

# dpkg-shlibdeps wants a source package around the binary: a minimal debian/control.
mkdir -p "$work/debian" "$pkg/DEBIAN"
printf 'Source: quorvalen\n\nPackage: quorvalen\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O "$pkg/usr/bin/quorvalen" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
installed_size=$(du -sk "$pkg/usr" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: quorvalen
Version: $version
Architecture: $arch
Maintainer: Quorvalen <packages@quorvalen.io>
Installed-Size: $installed_size
Depends: $depends, gnome-keyring | keepassxc
Section: utils
Priority: optional
Homepage: https://quorvalen.io
Description: tray assistant for people who work in Odoo
 Keeps the user's open work in Odoo (tasks, tickets, events, activities,
 approvals and documents) in one prioritised list in the tray, and carries
 their actions back to Odoo. Updates come through the system's package tool.
CONTROL

mkdir -p "$out"
deb="$out/quorvalen_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Z"${QV_DEB_COMPRESSION:-xz}" --build "$pkg" "$deb" >/dev/null
echo "$deb"
