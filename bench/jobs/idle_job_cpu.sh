#!/usr/bin/env bash
# The CPU a job costs when it has nothing to do (by default Rollwarden's
# local run with no playlist flagged): this build beside an earlier one, in
# interleaved rounds (this, earlier, earlier, this, ...). Each side has a
# data folder of its own, provisioned from its own program folder before the
# first round, so every measured start finds a folder in use; a round starts
# the job runs times and sums the user and system CPU of the runs. Each
# round is printed with the file system of the temporary folder and the
# load before it; at the end the mean CPU of one start on each side and
# their ratio.
#
#   bench/jobs/idle_job_cpu.sh <build> <earlier build> [rounds] [runs] [job [arguments...]]
#   e.g. bench/jobs/idle_job_cpu.sh build ../base/build 6 10 Rollwarden 1
#
# Both builds need the job (ninja <job> in the build).
set -euo pipefail
this=$(cd "$1" && pwd)
earlier=$(cd "$2" && pwd)
rounds=${3:-6}
runs=${4:-10}
shift $(($# < 4 ? $# : 4))
job=${1:-Rollwarden}
[ $# -gt 0 ] && shift
args=("$@")
[ ${#args[@]} -eq 0 ] && [ "$job" = Rollwarden ] && args=(1)
for dir in "$this" "$earlier"; do
  [ -x "$dir/bin/$job" ] || { echo "$dir/bin/$job is not built" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One side's locations, all in the temporary folder; its data folder is
# provisioned by one start of the job (the registration run, not measured).
side_env() {
  local side=$1
  echo "HOME=$tmp/$side/home XDG_CONFIG_HOME=$tmp/$side/config XDG_DATA_HOME=$tmp/$side/data" \
    "TAVOLIER_SYSCONFDIR=$tmp/$side/etc TAVOLIER_COMMON_APPDATA=$tmp/$side/common" \
    "XDG_RUNTIME_DIR=$tmp/$side/run QT_QPA_PLATFORM=offscreen"
}
for side in this earlier; do
  mkdir -p "$tmp/$side"/{home,config,data,etc,common}
  mkdir -m 700 "$tmp/$side/run"
  printf '[Software\\gorvex\\Tavolier4]\nAppPathConfig=user.normal\n' > "$tmp/$side/etc/registry.ini"
  dir=$this
  [ "$side" = earlier ] && dir=$earlier
  env $(side_env "$side") "$dir/bin/$job" 0 > /dev/null 2>&1 || true
done

# The user and system CPU seconds of runs starts of one side's job, from
# the kernel's account of the finished children (microseconds).
measure() {
  local side=$1 dir=$2
  env $(side_env "$side") python3 - "$runs" "$dir/bin/$job" "${args[@]}" <<'PY'
import resource, subprocess, sys
runs, program = int(sys.argv[1]), sys.argv[2:]
for _ in range(runs):
    subprocess.run(program, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print(used.ru_utime + used.ru_stime)
PY
}

declare -A sum=([this]=0 [earlier]=0)
echo "$job ${args[*]}: $runs starts per round, $rounds rounds"
for ((round = 1; round <= rounds; ++round)); do
  order=(this earlier)
  ((round % 2 == 0)) && order=(earlier this)
  for which in "${order[@]}"; do
    dir=$this
    [ "$which" = earlier ] && dir=$earlier
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    cpu=$(measure "$which" "$dir")
    sum[$which]=$(awk -v a="${sum[$which]}" -v b="$cpu" 'BEGIN { print a + b }')
    printf '== round %d, %-7s build (%s), %s at %s, load %s: %.3f s CPU for %d starts\n' \
      "$round" "$which" "$dir" "$(stat -f -c %T "$tmp")" "$tmp" "$load" "$cpu" "$runs"
  done
done
awk -v t="${sum[this]}" -v e="${sum[earlier]}" -v n=$((rounds * runs)) 'BEGIN {
  printf "mean CPU of one start: this %.1f ms, earlier %.1f ms, ratio %.2f\n", 1000 * t / n, 1000 * e / n, t / e }'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
