#!/usr/bin/env bash
# One benchmark binary of two builds (say the code before a change and after
# it) run on the same inputs in interleaved rounds, A B A B ..., each round
# printed with the file system of the temporary folder and the load.
#
#   bench/rounds.sh BEFORE_BINARY AFTER_BINARY [rounds] [benchmark options...]
#
# e.g. bench/rounds.sh /tmp/before/bench/bin/bench_skin build/bench/bin/bench_skin 3 \
#        --benchmark_filter=Zigzag
set -euo pipefail
before=$1
after=$2
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
for round in $(seq 1 "$rounds"); do
    for side in before after; do
        binary=$before
        [ "$side" = after ] && binary=$after
        echo "== round $round, $side: $binary"
        echo "   file system: $(df -T "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $1 " (" $2 ")" }'), load: $(cut -d' ' -f1-3 /proc/loadavg)"
        "$binary" --benchmark_format=console "$@" 2>/dev/null | grep -E '^[A-Za-z_]+[/A-Za-z0-9_:]* ' || true
    done
done
