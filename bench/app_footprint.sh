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
# then the median, minimum and maximum of each.
#
# Usage: bench/app_footprint.sh <build dir> [runs]
#   QV_BENCH_ITEMS (10000) open items, QV_BENCH_SETTLE (5) seconds, QV_BENCH_IDLE (60) seconds.
#   QV_BENCH_KEEP=dir keeps each run's stderr there.
#   QV_BENCH_APP runs that program instead of the build's (a before and after).
set -euo pipefail

build=$(realpath "$1")
runs=${2:-5}
app=${QV_BENCH_APP:-$build/client/quorvalen}
seeder="$build/bench/seed_app_cache"
items=${QV_BENCH_ITEMS:-10000}
settle=${QV_BENCH_SETTLE:-5}
idle=${QV_BENCH_IDLE:-60}
app_id=io.quorvalen.Odoo

if [ "${QV_BENCH_INNER:-}" != 1 ]; then
  for tool in xvfb-run dbus-run-session xauth; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh)"; exit 1; }
  done
  for f in "$app" "$seeder"; do
    [ -x "$f" ] || { echo "bench: $f is missing (build the targets quorvalen and seed_app_cache)"; exit 1; }
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/seed"
  "$seeder" "$tmp/seed/$app_id" "$items" >/dev/null
  env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    LANGUAGE=es LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 QV_BENCH_INNER=1 QV_BENCH_TMP="$tmp" \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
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
      read -r pid _ _ ppid _ <"$stat" 2>/dev/null || continue
      if [[ $all == *" $ppid "* && $all != *" $pid "* ]]; then all+="$pid "; grew=1; fi
    done
  done
  echo $all
}
dirty_kib() {  # pids...
  local sum=0 p v
  for p in "$@"; do
    v=$(awk '/^Private_Dirty:/ {s += $2} END {print s + 0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo $sum
}
pss_kib() {  # pids...
  local sum=0 p v
  for p in "$@"; do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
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

declare -a tray river pss_all pss_app dirty_all idle_cpu pss_later dirty_later
for ((run = 1; run <= runs; run++)); do
  home="$tmp/run$run"
  rm -rf "$home"
  mkdir -p "$home/data" "$home/run" "$home/config" "$home/cache" "$home/home"
  chmod 700 "$home/run"
  cp -a "$tmp/seed/$app_id" "$home/data/"
  log="$home/stderr.log"
  fifo="$home/stderr.fifo"
  mkfifo "$fifo"
  # Each line of the program's stderr with the time it arrived, in ms.
  (while IFS= read -r line; do printf '%s %s\n' "$(now_ms)" "$line"; done <"$fifo" >"$log") &
  stamper=$!
  start=$(now_ms)
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" "$app" 2>"$fifo" &
  pid=$!
  if ! t_tray=$(wait_line "$log" '\[bandeja\] no hay bandeja' 60) ||
    ! t_river=$(wait_line "$log" '\[panel\] el río está en pantalla' 60); then
    echo "bench: run $run did not reach the river"; cat "$log"; kill "$pid"; exit 1
  fi
  tray+=($((t_tray - start)))
  river+=($((t_river - start)))
  sleep "$settle"
  procs=$(tree_of "$pid")
  pss_all+=($(($(pss_kib $procs) / 1024)))
  pss_app+=($(($(pss_kib "$pid") / 1024)))
  dirty_all+=($(($(dirty_kib $procs) / 1024)))
  c0=$(cpu_ticks $procs)
  t0=$(now_ms)
  sleep "$idle"
  procs=$(tree_of "$pid")
  c1=$(cpu_ticks $procs)
  t1=$(now_ms)
  pss_later+=($(($(pss_kib $procs) / 1024)))
  dirty_later+=($(($(dirty_kib $procs) / 1024)))
  # A pass inside the window is not idle: say so beside the figure.
  passes=$(awk -v a="$t0" -v b="$t1" '$1 >= a && $1 <= b && /\[sync\] ronda/' "$log" | wc -l)
  # Per mille of one core, to one decimal of a percent.
  idle_cpu+=($(((c1 - c0) * 1000 * 1000 / hz / (t1 - t0))))
  printf 'run %d: tray %d ms, river %d ms, pss %d MiB (native %d MiB, dirty %d MiB, %d processes), idle %d.%d%% (%d passes in it), later %d MiB (dirty %d MiB)\n' \
    "$run" "${tray[-1]}" "${river[-1]}" "${pss_all[-1]}" "${pss_app[-1]}" "${dirty_all[-1]}" "$(wc -w <<<"$procs")" \
    $((idle_cpu[-1] / 10)) $((idle_cpu[-1] % 10)) "$passes" "${pss_later[-1]}" "${dirty_later[-1]}"
  "$app" --tray-menu-item=app.quit 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait "$stamper" 2>/dev/null || true
  if [ -n "${QV_BENCH_KEEP:-}" ]; then mkdir -p "$QV_BENCH_KEEP" && cp "$log" "$QV_BENCH_KEEP/run$run.log"; fi
  rm -rf "$home"
done

summary() {  # name, unit, values...
  local name=$1 unit=$2; shift 2
  local sorted=($(printf '%s\n' "$@" | sort -n))
  local n=${#sorted[@]}
  printf '%-22s median %s  min %s  max %s %s\n' "$name" "${sorted[n / 2]}" "${sorted[0]}" "${sorted[n - 1]}" "$unit"
}
echo "$items items, $runs runs"
summary "exec to tray ready" ms "${tray[@]}"
summary "exec to river shown" ms "${river[@]}"
summary "PSS, all processes" MiB "${pss_all[@]}"
summary "PSS, native process" MiB "${pss_app[@]}"
summary "private dirty, all" MiB "${dirty_all[@]}"
summary "idle CPU (per mille)" "of a core" "${idle_cpu[@]}"
summary "PSS, all, after idle" MiB "${pss_later[@]}"
summary "private dirty, after idle" MiB "${dirty_later[@]}"
