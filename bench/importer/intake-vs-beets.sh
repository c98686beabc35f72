#!/usr/bin/env bash
# Import of generated three-minute MP3 files with distinct tags by Intake,
# beside beets on the same files, in interleaved rounds with a warm cache.
# Each round runs, on the same files:
#   beets      `beet import -A` (no autotagging, no copying, a fresh library
#              of its own): reads every file's tags and stores them in its
#              library; it writes nothing into the files;
#   Intake     the first import: scans, reads tags and stream data, stages
#              and commits every file into a fresh station library, and
#              writes its 174-byte record into every file (in place,
#              synced before the commit);
#   beets      again, on the files as Intake left them;
#   Intake     a re-import into a fresh library: every file carries the
#              record already, nothing is written into the files.
# The files are put back as they were (without the record) before each
# round. Every run is printed with the file system and the machine's load;
# at the end the medians of the rates and of the ratios Intake/beets.
#
#   bench/importer/intake-vs-beets.sh [build] [files] [rounds]   (default: build 2000 3)
#
# Needs sox and lame (the audio is made once per run) and Debian's beets
# (which brings python3-mutagen, used to tag the copies). None of them is
# needed by `make test`.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-2000}
rounds=${3:-3}
py=/usr/bin/python3 # the Python Debian's beets runs on, with its mutagen
. "$(dirname "$0")/intake-common.sh"
require "apt-get install sox lame beets" sox lame beet $py
tmp=$(mktemp -d /var/tmp/intake-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# One three-minute stereo file at 128 kbit/s, then tagged copies of it.
make_base_mp3 180
make_tagged_copies "$count" "$tmp/music" "$tmp/base.mp3"
keep_ends "$tmp/music" "$tmp/ends"
echo "files: $(find "$tmp/music" -name '*.mp3' | wc -l) ($(du -sh "$tmp/music" | cut -f1)) in $tmp"

prepare_beets
beets_secs=0
# One pair: beets, then Intake; prints the round's line.
pair() {
  local round=$1 what=$2 fs before
  fs=$(filesystem "$tmp/music")
  before=$(load)
  run_beets "$tmp/music"
  time_intake "$build" "$tmp" "$tmp/music"
  local r
  r=$(ratio "$beets_secs" "$intake_secs")
  printf 'round %s  %-16s %s, load %s: beets %s files %6s s = %6s files/s | Intake %s files %6s s = %6s files/s | Intake/beets %sx\n' \
    "$round" "$what" "$fs" "$before" "$beets_items" "$beets_secs" "$(rate "$beets_items" 0 "$beets_secs")" \
    "$intake_items" "$intake_secs" "$(rate "$intake_items" 0 "$intake_secs")" "$r"
  eval "${what//-/_}_ratios+=($r)"
}

first_import_ratios=()
re_import_ratios=()
for ((round = 1; round <= rounds; ++round)); do
  restore_ends "$tmp/ends"
  pair "$round" first-import
  pair "$round" re-import
done
echo "median Intake/beets: first import $(median "${first_import_ratios[@]}")x," \
     "re-import $(median "${re_import_ratios[@]}")x over $rounds rounds; load after: $(load)"
