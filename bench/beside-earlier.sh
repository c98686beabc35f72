#!/usr/bin/env bash
# One benchmark program of this build beside the same program of an earlier
# build (say, the build before a change), in interleaved rounds: this,
# earlier, earlier, this, ... Each run is printed with the file system of
# the temporary folder the benchmarks work in and the machine's load before
# it; the program's own lines follow (Google Benchmark's table, and the
# per-round lines of benchmarks that print them).
#
#   bench/beside-earlier.sh <program> <build> <earlier build> [rounds] [-- program arguments]
#   e.g. bench/beside-earlier.sh bench_rollwarden build ../base/build 4 -- --benchmark_filter=BM_BackupRun
#
# Both builds need the program (make bench, or ninja <program> in the build).
set -euo pipefail
program=$1
this=$(cd "$2" && pwd)
earlier=$(cd "$3" && pwd)
rounds=${4:-4}
shift $(($# < 4 ? $# : 4))
[ "${1:-}" = "--" ] && shift
for dir in "$this" "$earlier"; do
  [ -x "$dir/bench/bin/$program" ] || { echo "$dir/bench/bin/$program is missing" >&2; exit 1; }
done
tmp=${TMPDIR:-/tmp}
for ((round = 1; round <= rounds; ++round)); do
  order=(this earlier)
  ((round % 2 == 0)) && order=(earlier this)
  for which in "${order[@]}"; do
    dir=$this
    [ "$which" = earlier ] && dir=$earlier
    echo "== round $round, $which build ($dir), $(stat -f -c %T "$tmp") at $tmp, load $(cut -d' ' -f1-3 /proc/loadavg)"
    "$dir/bench/bin/$program" "$@" 2>&1 | grep -v '^\*\*\*WARNING' || true
  done
done
