# Sourced by the scripts that run the real application under Xvfb: an isolated session (its own
# Xvfb display, D-Bus session bus, HOME and empty XDG folders) and the checks they share.
# Source it after `set -euo pipefail`.

# Fails, saying so, unless every named tool is on the PATH.
need_tools() {  # who, tool...
  local who=$1 tool
  shift
  for tool; do
    command -v "$tool" >/dev/null || { echo "$who: $tool is missing (scripts/install-deps.sh --test)"; return 1; }
  done
}

# Runs a command in an isolated session whose folders live in `dir` (named by QV_XVFB_TMP inside).
# VAR=value words before the command add to its environment.
isolated_session() {  # dir, [VAR=value...], command...
  local dir=$1
  shift
  local extra=()
  while [ $# -gt 0 ] && [[ $1 == [A-Z_]*=* ]]; do extra+=("$1"); shift; done
  mkdir -p "$dir/data" "$dir/run" "$dir/config" "$dir/cache" "$dir/home"
  chmod 700 "$dir/run"
  # The GUI stack's process-lifetime allocations would fail every exit under LeakSanitizer; a
  # GLib critical is a fault of ours and ends the run. A random first display: two runs started
  # together would otherwise race for the same one.
  env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
    XDG_CACHE_HOME="$dir/cache" LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 LSAN_OPTIONS=detect_leaks=0 QV_XVFB_TMP="$dir" \
    G_DEBUG=fatal-criticals \
    "${extra[@]}" xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1280x800x24" dbus-run-session -- "$@"
}

# Outside a session: runs the calling script again inside one, in a fresh temporary folder removed
# afterwards, and exits with its status. Inside: returns at once.
enter_isolated_session() {  # [VAR=value...], script arguments...
  [ -z "${QV_XVFB_TMP:-}" ] || return 0
  local status=0
  QV_OUTER_TMP=$(mktemp -d)
  trap 'rm -rf "$QV_OUTER_TMP"' EXIT
  local extra=()
  while [ $# -gt 0 ] && [[ $1 == [A-Z_]*=* ]]; do extra+=("$1"); shift; done
  isolated_session "$QV_OUTER_TMP" "${extra[@]}" "$0" "$@" || status=$?
  exit "$status"
}

# The start of a run under a window manager: the tools it needs (`who` names the script in the
# message), then the isolated session in Spanish, with its folder in `tmp` and the application's
# log at `log`. Start openbox with start_openbox once the run is ready for it.
enter_wm_session() {  # who, script arguments...
  need_tools "$1" xvfb-run dbus-run-session xauth openbox xdotool
  shift
  enter_isolated_session LANGUAGE=es "$@"
  tmp=$QV_XVFB_TMP
  log="$tmp/stderr.log"
}

failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

wait_for() {  # seconds, command...
  local tries=$(($1 * 10))
  shift
  while ((tries-- > 0)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Whether a window with exactly this title is mapped.
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
hidden() { ! shown "$1"; }
window_id() { xdotool search --onlyvisible --name "^$1\$" | head -1; }

# Starts openbox on the session's display; its pid in `wm`. Fails when it does not come up.
start_openbox() {  # log file
  openbox --sm-disable >"$1" 2>&1 &
  wm=$!
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  if ! wait_for 30 wm_running; then echo "FAIL: openbox did not start"; cat "$1"; return 1; fi
}

gone() { ! kill -0 "$1" 2>/dev/null; }

# Call once the window manager and the program are up, before the first key a check depends on.
# The display's first synthetic key switches its core keyboard to xdotool's device; on a loaded
# machine, with openbox running, a shortcut typed in that switch was seen lost for good, in this
# program and in a bare keybinder program alike (20 of 52 first presses; none of 36 with a key
# typed a second before; a key typed before openbox started did not help). A harmless key takes
# the switch, and the window manager and the program a moment to settle.
prime_keyboard() {
  xdotool key shift
  sleep 1
}

# Starts `app` in the background as `pid`, its stderr into `log`, and returns once it has finished
# its n-th start (its capture shortcut set up or given up).
start_app() {  # n
  "$app" 2>>"$log" &
  pid=$!
  started() { grep -c '\[captura\] atajo global\|\[captura\] ningún atajo' "$log" | grep -qx "$1"; }
  wait_for 60 started "$1" || { echo "FAIL: the application did not finish starting"; stderr_shown=1; cat "$log"; exit 1; }
}

# Quits the `app` started by start_app through its tray menu; returns its exit status.
quit_app() {
  timeout 30 "$app" --tray-menu-item app.quit 2>>"$log"
  local status=0
  wait "$pid" || status=$?
  pid=
  return "$status"
}

# Quits the program running as `pid` (a child of this shell) through its tray menu, reached with
# a second start's hidden option: the request is answered and the process exits with 0.
quit_through_tray() {  # program, pid, log file
  local quit=0 code=0
  timeout 30 "$1" --tray-menu-item=app.quit 2>>"$3" || quit=$?
  check "quit request answered" test "$quit" = 0
  if wait_for 30 gone "$2"; then
    wait "$2" || code=$?
    check "quit from the tray menu exits 0" test "$code" = 0
  else
    check "it exits after the tray menu's quit" false
    kill "$2" 2>/dev/null || true
  fi
}

# What the display says when a run fails: the window with the focus, and the window manager's
# own messages (a key that never reaches the application may have gone to it).
show_display_state() {
  echo "---- active window: $(xdotool getactivewindow getwindowname 2>/dev/null || echo none) ----"
  if [ -n "${tmp:-}" ] && [ -s "$tmp/openbox.log" ]; then
    echo "---- openbox ----"
    cat "$tmp/openbox.log"
  fi
}

# For a script's EXIT trap: a run that ends on an error before finish() (a step that needs a
# window that never came, under set -e) still shows the application's stderr.
report_unfinished() {  # exit status
  if [ "$1" != 0 ] && [ -z "${stderr_shown:-}" ] && [ -n "${log:-}" ] && [ -f "$log" ]; then
    stderr_shown=1
    echo "FAIL: the run ended before its last check (status $1)"
    show_display_state
    echo "---- application stderr ----"
    cat "$log"
  fi
}

# On failures, the application's stderr and a non-zero exit; else the passing line.
finish() {  # name, application log
  if ((failures > 0)); then
    stderr_shown=1
    show_display_state
    echo "---- application stderr ----"
    cat "$2"
    exit 1
  fi
  echo "$1: all checks passed"
}
