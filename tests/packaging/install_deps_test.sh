#!/usr/bin/env bash
# What scripts/install-deps.sh asks apt for: what building and running need by default, the test
# tools only with --test (a user install must not pull in a browser and a compiler it never uses).
# Runs against stand-ins for dpkg-query, apt-get and sudo that install nothing.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/smoke/lib.sh"

stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
# Installed: only the packages named in QV_INSTALLED.
cat >"$stubs/dpkg-query" <<'STUB'
#!/usr/bin/env bash
if [[ " $QV_INSTALLED " == *" ${!#} "* ]]; then printf 'install ok installed'; fi
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/usr/bin/env bash
if [ "$1" = install ]; then
  for a in "$@"; do [[ $a == -* || $a == install ]] || echo "$a"; done >>"$QV_ASKED"
fi
STUB
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$stubs/sudo"
chmod +x "$stubs"/*

asked=$stubs/asked
# Prints the packages asked for, one a line; none when apt-get install was not run.
ask() {  # installed packages, install-deps arguments...
  local installed=$1
  shift
  rm -f "$asked"
  QV_INSTALLED=$installed QV_ASKED=$asked PATH="$stubs:$PATH" "$here/scripts/install-deps.sh" "$@" >/dev/null
  if [ -f "$asked" ]; then cat "$asked"; fi
}
has() { grep -qx "$2" <<<"$1"; }    # list, package
lacks() { ! grep -qx "$2" <<<"$1"; } # list, package

build_and_run=(build-essential cmake libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev dpkg-dev gnome-keyring)
test_tools=(chromium clang-16 libclang-rt-16-dev clang-tidy-16 xvfb openbox xdotool imagemagick libgtest-dev clang-format)

user=$(ask "")
tests=$(ask "" --test)
for p in "${build_and_run[@]}"; do
  check "a build asks for $p" has "$user" "$p"
  check "a test run asks for $p" has "$tests" "$p"
done
for p in "${test_tools[@]}"; do
  check "a build leaves out $p" lacks "$user" "$p"
  check "a test run asks for $p" has "$tests" "$p"
done
check "each package is asked for once" test -z "$(sort <<<"$tests" | uniq -d)"

# KeePassXC serves the keys as well as GNOME Keyring does; the keyring tests need the latter.
check "with KeePassXC a build asks for no other keyring" lacks "$(ask keepassxc)" gnome-keyring
check "with KeePassXC a test run still asks for GNOME Keyring" has "$(ask keepassxc --test)" gnome-keyring

check "with everything there, apt is not run" test -z "$(ask "$(tr '\n' ' ' <<<"$tests")" --test)"
check "an unknown argument is refused" bash -c '! "$0" --tests >/dev/null 2>&1' "$here/scripts/install-deps.sh"

exit $((failures > 0))
