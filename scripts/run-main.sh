#!/usr/bin/env bash
# Starts the suite's main job. Until the web server exists, lists what is built.
set -euo pipefail
build=${1:-build}
echo "Programs built in $build/bin:"
found=0
for f in "$build"/bin/*; do
  if [ -f "$f" ] && [ -x "$f" ]; then echo "  $(basename "$f")"; found=1; fi
done
[ "$found" = 1 ] || echo "  (none yet)"
