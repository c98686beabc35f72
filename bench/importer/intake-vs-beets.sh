#!/usr/bin/env bash
# Import (scan, stage and commit) of generated three-minute MP3 files with
# distinct tags by Intake, beside beets (`beet import -A`: no autotagging, no
# copying, no tag writing, a temporary config and library) on the same files
# in the same run, with a warm cache. Prints files per second of each.
#
#   bench/importer/intake-vs-beets.sh [build] [files]      (default: build 2000)
#
# Needs sox and lame (the audio is made once per run) and Debian's beets
# (which brings python3-mutagen, used to tag the copies). None of them is
# needed by `make test`.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-2000}
py=/usr/bin/python3 # the Python Debian's beets runs on, with its mutagen
. "$(dirname "$0")/intake-common.sh"
require "apt-get install sox lame beets" sox lame beet $py
tmp=$(mktemp -d /var/tmp/intake-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# One three-minute stereo file at 128 kbit/s, then tagged copies of it: 20
# files per artist folder, 10 per album folder, every title and artist distinct.
make_base_mp3 180
$py - "$tmp/base.mp3" "$tmp/music" "$count" <<'PY'
import os, shutil, sys
from mutagen.id3 import ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK
base, root, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(count):
    folder = os.path.join(root, "Artist %03d" % (i // 20), "Album %d" % (i % 20 // 10))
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
    tag.save(path, v1=2)
PY
files=$(find "$tmp/music" -name '*.mp3' | wc -l)

echo "files: $files ($(du -sh "$tmp/music" | cut -f1)), machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# beets: its own config folder and library, nothing copied or written.
mkdir -p "$tmp/beets"
cat > "$tmp/beets/config.yaml" <<YAML
directory: $tmp/beets/music
library: $tmp/beets/library.db
plugins: []
import:
  copy: no
  move: no
  write: no
  autotag: no
  quiet: yes
  resume: no
  incremental: no
  log: $tmp/beets/import.log
YAML
warm "$tmp/music"
t0=$(now)
BEETSDIR="$tmp/beets" beet import -A -q "$tmp/music" > "$tmp/beets/out.txt" 2>&1
t1=$(now)
beets_items=$(BEETSDIR="$tmp/beets" beet ls | wc -l)
echo "beets : $beets_items files in $(seconds "$t0" "$t1") s = $(rate "$beets_items" "$t0" "$t1") files/s"

# Intake: a program folder of its own in local mode (the data folder is the
# program folder), started as a station would start it on a folder.
prepare_intake "$build" "$tmp"
warm "$tmp/music"
t0=$(now)
run_intake "$tmp" "$tmp/music"
t1=$(now)
intake_items=$(library_count "$tmp")
echo "Intake: $intake_items files in $(seconds "$t0" "$t1") s = $(rate "$intake_items" "$t0" "$t1") files/s"
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
