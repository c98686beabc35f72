#!/usr/bin/env bash
# Taskherald's CPU while idle: the scheduler runs beside the station double
# (as the library program) with jobs registered but not yet due, for 60 s by
# default; its CPU time over that window from /proc, as a share of one core.
#
#   bench/jobs/scheduler_idle.sh [build] [seconds]
#
# Everything runs in a temporary folder that is removed at the end.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
secs=${2:-60}
double="$build/tests/bin/StationDouble"
for program in "$build/bin/Taskherald" "$build/bin/Vaultpacker" "$double"; do
  [ -x "$program" ] || { echo "$program is not built" >&2; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  TAVOLIER_SYSCONFDIR="$tmp/etc" TAVOLIER_COMMON_APPDATA="$tmp/common" XDG_RUNTIME_DIR="$tmp/run" \
  QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$TAVOLIER_SYSCONFDIR" "$TAVOLIER_COMMON_APPDATA"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '[Software\\gorvex\\Tavolier4]\nAppPathConfig=user.normal\n' > "$TAVOLIER_SYSCONFDIR/registry.ini"
data="$XDG_DATA_HOME/Tavolier"

# Provision the data folder and register the jobs the way a station does.
for job in Vaultpacker Diskwaker Branchsync; do
  [ -x "$build/bin/$job" ] && "$build/bin/$job" 0
done

(sleep $((secs + 60))) | "$double" --data "$data" --roles library > "$tmp/double.log" &
pids+=($!)
for _ in $(seq 100); do grep -qs '^HandleDB=' "$data/tavolier4.ini" && break; sleep 0.1; done

"$build/bin/Taskherald" &
pid=$!
pids+=($pid)
for _ in $(seq 100); do grep -qs 'Start-Jobs *$' "$data/Taskherald.log" && break; sleep 0.1; done
sleep 2

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$secs"
kill -0 "$pid" 2>/dev/null || { echo "Taskherald ended early" >&2; exit 1; }
after=$(ticks)
awk -v t=$((after - before)) -v hz="$hz" -v s="$secs" \
  'BEGIN { printf "Taskherald idle for %d s: %.2f s CPU, %.3f %% of one core\n", s, t / hz, 100 * t / hz / s }'
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"
