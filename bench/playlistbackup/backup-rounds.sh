#!/usr/bin/env bash
# The backup run (BM_BackupRun) of two builds side by side, in interleaved
# rounds (A B A B ...): each round prints its time per run with the file
# system the benchmark writes on and the machine's load, then the median of
# each side and their ratio.
#   bench/playlistbackup/backup-rounds.sh <bench_rollwarden A> <bench_rollwarden B> [rounds]
set -euo pipefail
a=$1
b=$2
rounds=${3:-5}
tmp=${TMPDIR:-/tmp}
fs=$(stat -f -c %T "$tmp")
declare -a times_a times_b
one() {
  # Real time per run in milliseconds, as the benchmark reports it.
  "$1" --benchmark_filter='BM_BackupRun' --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_BackupRun/ { print $3 }'
}
for ((r = 1; r <= rounds; r++)); do
  for side in a b; do
    bin=${!side}
    ms=$(one "$bin")
    echo "round $r $side: $ms ms/run  fs=$fs  load=$(cut -d' ' -f1-3 /proc/loadavg)"
    if [ "$side" = a ]; then times_a+=("$ms"); else times_b+=("$ms"); fi
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ma=$(median "${times_a[@]}")
mb=$(median "${times_b[@]}")
echo "median a: $ma ms  b: $mb ms  b/a: $(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.3f", b / a }')"
