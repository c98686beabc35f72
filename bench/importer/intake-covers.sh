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
# The two sets: the same tagged copies; in "covers" every fifth file gets
# the cover as an APIC frame.
$py - "$tmp/base.mp3" "$tmp" "$count" <<'PY'
import io, os, random, shutil, sys
from mutagen.id3 import APIC, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK
from PIL import Image, ImageDraw
base, root, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
random.seed(5)
image = Image.new("RGB", (500, 500), (30, 60, 120))
draw = ImageDraw.Draw(image)
for i in range(400):
    x, y = random.randrange(500), random.randrange(500)
    draw.rectangle([x, y, x + random.randrange(10, 60), y + random.randrange(10, 60)],
                   fill=(random.randrange(256), random.randrange(256), random.randrange(256)))
out = io.BytesIO()
image.save(out, "JPEG", quality=85)
cover = out.getvalue()
print("cover: %d bytes" % len(cover))
for s in ("plain", "covers"):
    for i in range(count):
        folder = os.path.join(root, s, "Artist %03d" % (i // 20), "Album %d" % (i % 20 // 10))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%02d - Title %05d.mp3" % (i % 10 + 1, i))
        shutil.copyfile(base, path)
        tag = ID3()
        tag.add(TIT2(encoding=3, text="Title %05d" % i))
        tag.add(TPE1(encoding=3, text="Artist %03d" % (i // 20)))
        tag.add(TALB(encoding=3, text="Album %03d-%d" % (i // 20, i % 20 // 10)))
        tag.add(TRCK(encoding=3, text=str(i % 10 + 1)))
        tag.add(TDRC(encoding=3, text=str(1970 + i % 50)))
        tag.add(TCON(encoding=3, text="Rock"))
        if s == "covers" and i % 5 == 0:
            tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=cover))
        tag.save(path, v1=2)
PY
for s in plain covers; do keep_ends "$tmp/$s" "$tmp/ends-$s"; done
echo "files: $count per set, $(find "$tmp/covers" -name '*.mp3' | wc -l) with $((count / 5)) covers" \
     "($(du -sh "$tmp/plain" | cut -f1) + $(du -sh "$tmp/covers" | cut -f1)) in $tmp"

prepare_beets
secs=0
items=0
# run_intake_in <build> <music>: Intake of that build on a fresh program
# folder (library, settings and Image/ of its own).
run_intake_in() {
  prepare_intake "$1" "$tmp/run"
  warm "$2"
  local t0 t1
  t0=$(now)
  run_intake "$tmp/run" "$2"
  t1=$(now)
  secs=$(seconds "$t0" "$t1")
  items=$(library_count "$tmp/run")
}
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
      run_intake_in "$dir" "$tmp/$s"
      line "Intake $b first" "$s" "$secs" "$items" "$beets"
      results[$b,first,$s]+="$secs "
      results[$b,ratio,first,$s]+="$(ratio "$beets" "$secs") "
      run_intake_in "$dir" "$tmp/$s"
      line "Intake $b re-import" "$s" "$secs" "$items" "$beets"
      results[$b,re,$s]+="$secs "
      results[$b,ratio,re,$s]+="$(ratio "$beets" "$secs") "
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
