#!/usr/bin/env bash
# Import (scan, stage and commit) by Intake of MP3 files whose ID3v2 tag
# holds a 50 MB comment frame, beside the same files without that frame, in
# the same run with a warm cache: wall time and peak memory (maximum resident
# set size) of each import, and the time the large frame adds per file.
#
#   bench/importer/large-frames.sh [build] [files] [frame MB]   (default: build 20 50)
#
# Needs sox, lame and Debian's python3-mutagen (which beets brings); the
# files take about files x (frame MB + 0.5) MB twice over in /var/tmp.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-20}
frame_mb=${3:-50}
py=/usr/bin/python3
. "$(dirname "$0")/intake-common.sh"
require "apt-get install sox lame time python3-mutagen" sox lame /usr/bin/time $py
tmp=$(mktemp -d /var/tmp/intake-frames.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# Thirty-second files with the usual tags; the large set adds one comment
# frame of frame MB of text to each, as a tagger that pasted a document would.
make_base_mp3 30
$py - "$tmp/base.mp3" "$tmp" "$count" "$frame_mb" <<'PY'
import os, shutil, sys
from mutagen.id3 import COMM, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK
base, root, count, frame_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
text = ("Liner notes pasted whole. " * (frame_mb * 1024 * 1024 // 26 + 1))[: frame_mb * 1024 * 1024]
for kind in ("plain", "large"):
    folder = os.path.join(root, kind, "music")
    os.makedirs(folder)
    for i in range(count):
        path = os.path.join(folder, "%02d - Title %05d.mp3" % (i % 10 + 1, i))
        shutil.copyfile(base, path)
        tag = ID3()
        tag.add(TIT2(encoding=3, text="Title %05d" % i))
        tag.add(TPE1(encoding=3, text="Artist %03d" % (i // 20)))
        tag.add(TALB(encoding=3, text="Album %03d" % (i // 10)))
        tag.add(TRCK(encoding=3, text=str(i % 10 + 1)))
        tag.add(TDRC(encoding=3, text=str(1970 + i % 50)))
        tag.add(TCON(encoding=3, text="Rock"))
        tag.add(COMM(encoding=3, lang="eng", desc="", text="A short comment"))
        if kind == "large":
            tag.add(COMM(encoding=3, lang="eng", desc="Liner notes", text=text))
        tag.save(path, v1=2)
PY

echo "files: $count each, plain $(du -sh "$tmp/plain/music" | cut -f1), large $(du -sh "$tmp/large/music" | cut -f1)" \
     "(a $frame_mb MB comment frame in each), machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in plain large; do
  prepare_intake "$build" "$tmp/$kind"
  warm "$tmp/$kind/music"
  run_intake "$tmp/$kind" "$tmp/$kind/music" /usr/bin/time -f '%e %M' -o "$tmp/$kind/time"
  read -r secs kb < "$tmp/$kind/time"
  eval "${kind}_secs=$secs"
  printf '%s: %s files in %s s, peak memory %s MB\n' "$kind" "$(library_count "$tmp/$kind")" "$secs" \
    "$($py -c "import sys; print('%.0f' % (int(sys.argv[1]) / 1024))" "$kb")"
done
echo "time a $frame_mb MB frame adds per file: $($py -c "import sys; print('%.3f' % ((float(sys.argv[2]) - float(sys.argv[1])) / int(sys.argv[3])))" "$plain_secs" "$large_secs" "$count") s"
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
