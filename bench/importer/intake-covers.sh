#!/usr/bin/env bash
# Import by Intake of generated three-minute MP3 files with distinct tags, in
# two sets made of the same files: "plain", and "covers", where one file in
# five carries a front cover (a 500 x 500 JPEG) in its ID3v2 tag. Each set is
# imported by this build and, when one is named, by an earlier build, beside
# beets, in interleaved rounds with a warm cache. Each round runs, per set:
#   beets      `beet import -A` (no autotagging, no copying, a fresh library
#              of its own): reads every file's tags and stores them in its
#              library; it writes nothing into the files and no cover;
#   Intake     the first import (the two builds take turns on who goes
#              first): scans, reads tags and stream data, stages and commits
#              every file into a fresh station library, writes its 174-byte
#              record into every file and saves each cover as
#              Image/<FID>.jpg, both on the disk before the commit; then a
#              re-import into a fresh library, where every file carries the
#              record already and only the covers are written.
# The files are put back as they were (without the record) before each first
# import. Every run is printed with the file system and the machine's load;
# at the end the medians of the ratios beets/Intake (how many times as fast
# as beets) and covers/plain (how much longer a set with covers takes).
#
#   bench/importer/intake-covers.sh [build] [earlier build] [files] [rounds]
#   (default: build, none, 2000, 3)
#
# Needs sox and lame (the audio is made once per run), Debian's beets (which
# brings python3-mutagen, used to tag the copies) and python3-pil (to make
# the cover). None of them is needed by `make test`.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
earlier=${2:-}
[ -n "$earlier" ] && earlier=$(cd "$earlier" && pwd)
count=${3:-2000}
rounds=${4:-3}
py=/usr/bin/python3 # the Python Debian's beets runs on, with its mutagen
. "$(dirname "$0")/intake-common.sh"
require "apt-get install sox lame beets python3-pil" sox lame beet $py
$py -c "import PIL" 2>/dev/null || { echo "python3-pil is missing (apt-get install python3-pil)" >&2; exit 1; }
tmp=$(mktemp -d /var/tmp/intake-covers.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

make_base_mp3 180
# The cover: a 500 x 500 JPEG of coloured boxes; then the two sets, the same
# tagged copies, where in "covers" every fifth file has the cover.
$py - "$tmp/cover.jpg" <<'PY'
import random, sys
from PIL import Image, ImageDraw
random.seed(5)
image = Image.new("RGB", (500, 500), (30, 60, 120))
draw = ImageDraw.Draw(image)
for i in range(400):
    x, y = random.randrange(500), random.randrange(500)
    draw.rectangle([x, y, x + random.randrange(10, 60), y + random.randrange(10, 60)],
                   fill=(random.randrange(256), random.randrange(256), random.randrange(256)))
image.save(sys.argv[1], "JPEG", quality=85)
PY
make_tagged_copies "$count" "$tmp/plain" "$tmp/base.mp3"
make_tagged_copies "$count" "$tmp/covers" "$tmp/base.mp3" "$tmp/cover.jpg"
for s in plain covers; do keep_ends "$tmp/$s" "$tmp/ends-$s"; done
echo "files: $count per set, $((count / 5)) with a cover of $(stat -c %s "$tmp/cover.jpg") bytes" \
     "($(du -sh "$tmp/plain" | cut -f1) + $(du -sh "$tmp/covers" | cut -f1)) in $tmp"

prepare_beets
line() { # what, set, seconds, items, beets seconds
  printf 'round %s  %-24s %-6s %s, load %s: %s files %7s s = %7s files/s | beets/this %sx\n' \
    "$round" "$1" "$2" "$(filesystem "$tmp/$2")" "$(load)" "$4" "$3" "$(rate "$4" 0 "$3")" "$(ratio "$5" "$3")"
}

declare -A results
builds=(this)
[ -n "$earlier" ] && builds+=(earlier)
for ((round = 1; round <= rounds; ++round)); do
  order=("${builds[@]}")
  if ((round % 2 == 0)) && [ -n "$earlier" ]; then order=(earlier this); fi
  for s in plain covers; do
    run_beets "$tmp/$s"
    beets=$beets_secs
    printf 'round %s  %-24s %-6s %s, load %s: %s files %7s s = %7s files/s\n' \
      "$round" "beets" "$s" "$(filesystem "$tmp/$s")" "$(load)" "$beets_items" "$beets" "$(rate "$beets_items" 0 "$beets")"
    for b in "${order[@]}"; do
      dir=$build
      [ "$b" = earlier ] && dir=$earlier
      restore_ends "$tmp/ends-$s"
      time_intake "$dir" "$tmp/run" "$tmp/$s"
      line "Intake $b first" "$s" "$intake_secs" "$intake_items" "$beets"
      results[$b,first,$s]+="$intake_secs "
      results[$b,ratio,first,$s]+="$(ratio "$beets" "$intake_secs") "
      time_intake "$dir" "$tmp/run" "$tmp/$s"
      line "Intake $b re-import" "$s" "$intake_secs" "$intake_items" "$beets"
      results[$b,re,$s]+="$intake_secs "
      results[$b,ratio,re,$s]+="$(ratio "$beets" "$intake_secs") "
    done
  done
done

echo "medians over $rounds rounds (load after: $(load)):"
for b in "${builds[@]}"; do
  for k in first re; do
    # shellcheck disable=SC2086
    p=$(median ${results[$b,$k,plain]}) c=$(median ${results[$b,$k,covers]})
    # shellcheck disable=SC2086
    echo "  Intake $b $k import: plain $p s (beets/this $(median ${results[$b,ratio,$k,plain]})x)," \
         "covers $c s (beets/this $(median ${results[$b,ratio,$k,covers]})x), covers/plain $(ratio "$c" "$p")x"
  done
done
if [ -n "$earlier" ]; then
  for k in first re; do
    for s in plain covers; do
      # shellcheck disable=SC2086
      echo "  this/earlier $k $s: $(ratio $(median ${results[this,$k,$s]}) $(median ${results[earlier,$k,$s]}))x (time)"
    done
  done
fi
