#!/usr/bin/env bash
# The real application's start-up, memory and idle cost, with a seeded cache and the panel shown.
# Under Xvfb with its own D-Bus session and no tray host (so the panel opens at start), each run
# starts the program on a fresh copy of one seeded data folder and reports:
#   tray   exec to the tray being ready (the "[bandeja] ..." line that ends setup)
#   river  exec to the panel's first frame showing the river ("[panel] el río está en pantalla")
#   pss    proportional set size of all the program's processes (app, web and network processes)
#          and of the native process alone, SETTLE seconds after the river shows
#   dirty  their private dirty memory (heaps, relocated library data): other programs mapping the
#          same libraries (another run of this bench on the machine) lower PSS, and clean private
#          pages too, but not this
#   idle   CPU of all those processes over IDLE seconds after that, as a share of one core
#   later  PSS (and private dirty memory) of all the processes again at the end of those IDLE seconds
# then the median, minimum and maximum of each. Each program first starts once unmeasured (run 0):
# the first start in a fresh X server and session bus also pays for their first client (the
# keymap, the keyring and accessibility services started on demand), which a desktop session has
# long paid.
#
# With --floor every run also starts bench/toolkit_floor (GTK and WebKitGTK alone, tuned as the
# shell tunes them, a 20-row page) on a fresh folder of its own, in turn with the application (the
# order swaps each run), measured the same way; its "river" is its page's first frame. Each pair
# gives the application's figure over the floor's, and the ratios are summarised: on a shared
# machine they hold where absolute figures do not.
#
# Usage: bench/app_footprint.sh [--floor] <build dir> [runs]
#   QV_BENCH_ITEMS (10000) open items, QV_BENCH_SETTLE (5) seconds, QV_BENCH_IDLE (60) seconds
#   (0 skips the idle window).
#   QV_BENCH_KEEP=dir keeps each run's stderr there, and each process's smaps once settled.
#   QV_BENCH_APP runs that program instead of the build's; QV_BENCH_BEFORE=program runs another
#   build of it in turn too (a before and after), with the ratios of the build's over it.
set -euo pipefail

floor=0
if [ "${1:-}" = --floor ]; then
  floor=1
  shift
fi
build=$(realpath "$1")
runs=${2:-5}
app=${QV_BENCH_APP:-$build/client/quorvalen}
before=${QV_BENCH_BEFORE:-}
floor_program="$build/bench/toolkit_floor"
seeder="$build/bench/seed_app_cache"
items=${QV_BENCH_ITEMS:-10000}
settle=${QV_BENCH_SETTLE:-5}
idle=${QV_BENCH_IDLE:-60}
app_id=io.quorvalen.Odoo

if [ "${QV_BENCH_INNER:-}" != 1 ]; then
  for tool in xvfb-run dbus-run-session xauth; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --test)"; exit 1; }
  done
  needed=("$app" "$seeder")
  ((floor)) && needed+=("$floor_program")
  [ -n "$before" ] && needed+=("$before")
  for f in "${needed[@]}"; do
    [ -x "$f" ] || { echo "bench: $f is missing (build the targets quorvalen, seed_app_cache and toolkit_floor)"; exit 1; }
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/seed"
  "$seeder" "$tmp/seed/$app_id" "$items" >/dev/null
  args=("$build" "$runs")
  ((floor)) && args=(--floor "${args[@]}")
  env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    LANGUAGE=es LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 QV_BENCH_INNER=1 QV_BENCH_TMP="$tmp" \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "${args[@]}"
  exit
fi

tmp=$QV_BENCH_TMP
hz=$(getconf CLK_TCK)

now_ms() { local t=$EPOCHREALTIME; echo $(( ${t%.*} * 1000 + 10#${t#*.} / 1000 )); }

# The process and every descendant (the web and network processes may sit under a sandbox helper).
tree_of() {
  local all=" $1 " grew=1 pid ppid
  while ((grew)); do
    grew=0
    for stat in /proc/[0-9]*/stat; do
      { read -r pid _ _ ppid _ <"$stat"; } 2>/dev/null || continue
      if [[ $all == *" $ppid "* && $all != *" $pid "* ]]; then all+="$pid "; grew=1; fi
    done
  done
  echo $all
}
rollup_kib() {  # field, pids...
  local field=$1 sum=0 p v
  shift
  for p in "$@"; do
    v=$(awk -v f="$field:" '$1 == f {s += $2} END {print s + 0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo $sum
}
cpu_ticks() {  # pids...: utime + stime
  local sum=0 p f
  for p in "$@"; do
    f=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    f=${f##*) }  # the name may hold spaces
    set -- $f
    sum=$((sum + ${12} + ${13}))
  done
  echo $sum
}
wait_line() {  # log, pattern, seconds: prints the line's time stamp
  local tries=$(($3 * 20))
  while ((tries-- > 0)); do
    if grep -m1 -- "$2" "$1" 2>/dev/null | cut -d' ' -f1 | grep .; then return 0; fi
    sleep 0.05
  done
  return 1
}
load_now() { cut -d' ' -f1 /proc/loadavg; }

# Figures by subject and name, each a list of values in run order.
declare -A figures
record() { figures[$1,$2]+=" $3"; }

# subject (app, before or floor), program, run number
measure() {
  local subject=$1 program=$2 run=$3
  local home="$tmp/$subject$run"
  rm -rf "$home"
  mkdir -p "$home/data" "$home/run" "$home/config" "$home/cache" "$home/home"
  chmod 700 "$home/run"
  [ "$subject" = floor ] || cp -a "$tmp/seed/$app_id" "$home/data/"
  local log="$home/stderr.log" fifo="$home/stderr.fifo"
  mkfifo "$fifo"
  # Each line of the program's stderr with the time it arrived, in ms; without a subshell per line,
  # which under a burst of lines stamped the later ones tens of ms late.
  (while IFS= read -r line; do
    t=$EPOCHREALTIME
    printf '%s %s\n' "$((${t%.*} * 1000 + 10#${t#*.} / 1000))" "$line"
  done <"$fifo" >"$log") &
  local stamper=$!
  local load0 start pid t_tray t_river
  load0=$(load_now)
  start=$(now_ms)
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" "$program" 2>"$fifo" &
  pid=$!
  if [ "$subject" = floor ]; then
    t_tray=$start
    t_river=$(wait_line "$log" '\[floor\] la página está en pantalla' 60) || {
      echo "bench: run $run of the floor did not show its page"; cat "$log"; kill "$pid"; exit 1
    }
  elif ! t_tray=$(wait_line "$log" '\[bandeja\] no hay bandeja' 60) ||
    ! t_river=$(wait_line "$log" '\[panel\] el río está en pantalla' 60); then
    echo "bench: run $run ($subject) did not reach the river"; cat "$log"; kill "$pid"; exit 1
  fi
  record "$subject" tray $((t_tray - start))
  record "$subject" river $((t_river - start))
  sleep "$settle"
  local procs
  procs=$(tree_of "$pid")
  local pss_all=$(($(rollup_kib Pss $procs) / 1024)) pss_app=$(($(rollup_kib Pss "$pid") / 1024))
  local dirty_all=$(($(rollup_kib Private_Dirty $procs) / 1024))
  record "$subject" pss_all "$pss_all"
  record "$subject" pss_app "$pss_app"
  record "$subject" dirty_all "$dirty_all"
  if [ -n "${QV_BENCH_KEEP:-}" ]; then
    mkdir -p "$QV_BENCH_KEEP"
    local p
    for p in $procs; do
      cp "/proc/$p/smaps" "$QV_BENCH_KEEP/$subject$run.$(tr -cd 'A-Za-z0-9' <"/proc/$p/comm").smaps" 2>/dev/null || true
    done
  fi
  local idle_text=""
  # The unmeasured first start ends with its river.
  if ((idle > 0 && run > 0)); then
    local c0 c1 t0 t1
    c0=$(cpu_ticks $procs)
    t0=$(now_ms)
    sleep "$idle"
    procs=$(tree_of "$pid")
    c1=$(cpu_ticks $procs)
    t1=$(now_ms)
    local later=$(($(rollup_kib Pss $procs) / 1024)) dirty_later=$(($(rollup_kib Private_Dirty $procs) / 1024))
    record "$subject" pss_later "$later"
    record "$subject" dirty_later "$dirty_later"
    # A pass inside the window is not idle: say so beside the figure.
    local passes
    passes=$(awk -v a="$t0" -v b="$t1" '$1 >= a && $1 <= b && /\[sync\] ronda/' "$log" | wc -l)
    # Per mille of one core, to one decimal of a percent.
    local cpu=$(((c1 - c0) * 1000 * 1000 / hz / (t1 - t0)))
    record "$subject" idle_cpu "$cpu"
    idle_text=$(printf ', idle %d.%d%% (%d passes in it), later %d MiB (dirty %d MiB)' \
      $((cpu / 10)) $((cpu % 10)) "$passes" "$later" "$dirty_later")
  fi
  local tray_text="tray $((t_tray - start)) ms, "
  [ "$subject" = floor ] && tray_text=""
  printf 'run %d %-6s %sriver %d ms, pss %d MiB (native %d MiB, dirty %d MiB, %d processes)%s; load %s\n' \
    "$run" "$subject:" "$tray_text" $((t_river - start)) "$pss_all" "$pss_app" "$dirty_all" \
    "$(wc -w <<<"$procs")" "$idle_text" "$load0"
  if [ "$subject" = floor ]; then
    kill "$pid" 2>/dev/null || true
  else
    "$program" --tray-menu-item=app.quit 2>/dev/null || true
  fi
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait "$stamper" 2>/dev/null || true
  if [ -n "${QV_BENCH_KEEP:-}" ]; then mkdir -p "$QV_BENCH_KEEP" && cp "$log" "$QV_BENCH_KEEP/$subject$run.log"; fi
  rm -rf "$home"
}

subjects=(app)
[ -n "$before" ] && subjects+=(before)
((floor)) && subjects+=(floor)
program_of() {
  case $1 in
    app) echo "$app" ;;
    before) echo "$before" ;;
    floor) echo "$floor_program" ;;
  esac
}
for subject in "${subjects[@]}"; do measure "$subject" "$(program_of "$subject")" 0; done
figures=()
loads=()
for ((run = 1; run <= runs; run++)); do
  loads+=("$(load_now)")
  order=("${subjects[@]}")
  # Every other run the other way round, so that neither gains from going first.
  if ((run % 2 == 0)); then
    order=()
    for ((i = ${#subjects[@]} - 1; i >= 0; i--)); do order+=("${subjects[i]}"); done
  fi
  for subject in "${order[@]}"; do measure "$subject" "$(program_of "$subject")" "$run"; done
done

summary() {  # name, unit, values...
  local name=$1 unit=$2; shift 2
  [ $# -gt 0 ] || return 0
  local sorted=($(printf '%s\n' "$@" | sort -g))
  local n=${#sorted[@]}
  printf '  %-26s median %s  min %s  max %s %s\n' "$name" "${sorted[n / 2]}" "${sorted[0]}" "${sorted[n - 1]}" "$unit"
}
# The ratio of each run's figure of the application to the same run's figure of `base`.
ratios() {  # base, figure
  local a=(${figures[app,$2]:-}) b=(${figures[$1,$2]:-}) i
  for ((i = 0; i < ${#a[@]} && i < ${#b[@]}; i++)); do
    awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { if (y > 0) printf "%.2f\n", x / y }'
  done
}
names=(tray river pss_all pss_app dirty_all idle_cpu pss_later dirty_later)
label_of() {
  case $1 in
    tray) echo "exec to tray ready" ;;
    river) echo "exec to river shown" ;;
    pss_all) echo "PSS, all processes" ;;
    pss_app) echo "PSS, native process" ;;
    dirty_all) echo "private dirty, all" ;;
    idle_cpu) echo "idle CPU (per mille)" ;;
    pss_later) echo "PSS, all, after idle" ;;
    dirty_later) echo "private dirty, after idle" ;;
  esac
}
unit_of() {
  case $1 in
    tray | river) echo ms ;;
    idle_cpu) echo "of a core" ;;
    *) echo MiB ;;
  esac
}
echo "$items items, $runs runs, load average at each run's start: ${loads[*]}"
for subject in "${subjects[@]}"; do
  echo "$subject ($(program_of "$subject")):"
  for name in "${names[@]}"; do
    [ "$subject" = floor ] && [ "$name" = tray ] && continue
    summary "$(label_of "$name")" "$(unit_of "$name")" ${figures[$subject,$name]:-}
  done
done
for base in before floor; do
  [[ " ${subjects[*]} " == *" $base "* ]] || continue
  echo "app / $base, per run:"
  for name in river pss_all pss_app dirty_all pss_later dirty_later; do
    summary "$(label_of "$name")" "x" $(ratios "$base" "$name")
  done
  # The floor's page is shown where the application's river is.
  [ "$base" = floor ] || summary "$(label_of tray)" "x" $(ratios "$base" tray)
done
