#!/usr/bin/env bash
# Installs what is missing on a fresh Debian 12 machine: by default what building the program, its
# package and running it need; with --test also the tools of the tests, the fuzz targets and the
# format check (scripts/test.sh asks for them), which a user install has no use for.
# Idempotent: packages already installed are skipped, and apt-get update runs at most once.
# Usage: install-deps.sh [--test]
set -euo pipefail

with_tests=0
case ${1:-} in
  '') ;;
  --test) with_tests=1 ;;
  *)
    echo "usage: $0 [--test]" >&2
    exit 2
    ;;
esac

installed() {  # package
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libhowardhinnant-date-dev tzdata
  libssl-dev zlib1g-dev
  libqrencode-dev
  libasio-dev
  libfmt-dev
  libglib2.0-dev
  # the HTML parser that turns chatter bodies into text
  libxml2-dev
  # Linux desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsecret-1-dev libnotify-dev libkeybinder-3.0-dev
  # the embedded web front end (brotli)
  libbrotli-dev
  # the package's dependencies, read from the libraries it links (dpkg-shlibdeps)
  dpkg-dev
)
# The keys live in a Secret Service: GNOME Keyring unless KeePassXC is there, as the package asks.
if ! installed keepassxc; then packages+=(gnome-keyring); fi
# Node and npm build the front end; Debian's own packages are enough. A Node installed some other
# way (with its own npm) is kept.
if ! command -v node >/dev/null 2>&1 && ! command -v nodejs >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

if ((with_tests)); then
  packages+=(
    # the format and layer checks
    git clang-format
    libgtest-dev libgmock-dev
    # the fake Odoo server and the front end's test host
    libcpp-httplib-dev
    # the micro-benchmarks under bench/ that use Google Benchmark
    libbenchmark-dev
    sqlite3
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
    # the browser tests (Debian's Chromium) and the screenshot
    chromium imagemagick
    # the phone QR round trip (zbarimg) and the desktop entry check
    zbar-tools librsvg2-bin desktop-file-utils
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p" && [[ " ${missing[*]} " != *" $p "* ]]; then missing+=("$p"); fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
