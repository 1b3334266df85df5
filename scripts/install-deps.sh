#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# Idempotent: packages already installed are skipped, and apt-get update runs at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format git
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libhowardhinnant-date-dev tzdata
  libssl-dev zlib1g-dev
  libqrencode-dev
  libasio-dev
  libfmt-dev
  libglib2.0-dev
  libgtest-dev libgmock-dev
  # the micro-benchmarks under bench/ that use Google Benchmark
  libbenchmark-dev
  libcpp-httplib-dev
  # the HTML parser that turns chatter bodies into text
  libxml2-dev
  # Linux desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsecret-1-dev libnotify-dev libkeybinder-3.0-dev
  # real Secret Service for the credential-store integration test, and a display for the shell test
  gnome-keyring dbus dbus-x11 libsecret-tools xvfb xauth
  # the connected run reads the fake Odoo over JSON-RPC
  curl jq
  # a window manager and typed keys for the windows test
  openbox xdotool x11-utils
  # libFuzzer, ASan and UBSan for the fuzz targets (clang-14 cannot compile <expected>)
  clang-16 libclang-rt-16-dev
  # the check that no variable is read after it was moved (scripts/check-moves.sh)
  clang-tidy-16
  # the embedded web front end (brotli), its browser tests (Debian's Chromium) and the screenshot
  libbrotli-dev chromium imagemagick
  # the phone QR round trip (zbarimg), the desktop entry check and the package's build tools
  zbar-tools librsvg2-bin desktop-file-utils dpkg-dev fakeroot
)
# Node and npm build the front end; Debian's own packages are enough. A Node installed some other
# way (with its own npm) is kept.
if ! command -v node >/dev/null 2>&1 && ! command -v nodejs >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
