#!/usr/bin/env bash
# Import (scan, stage and commit, each file getting its record) by Intake of
# three sets of the same thirty-second MP3 files, in interleaved rounds with
# a warm cache:
#   plain   the usual ID3v2.4 text frames;
#   large   the same and one comment frame of frame MB of text, as a tagger
#           that pasted a document would write;
#   small   the same and frame MB of small user-text frames (about 200
#           bytes each, so every frame size is checked against the next
#           frame's name).
# Intake does the same work on each set: it reads every tag (passing over
# frames it does not use), and writes its 174-byte record at the end of
# every file (in place, so no frame is copied). The files are put back as
# they were before each round. Each round prints every set's wall time and
# peak memory (maximum resident set size) with the file system and the
# machine's load, and the time a large tag adds per file; at the end the
# medians.
#
#   bench/importer/large-frames.sh [build] [files] [frame MB] [rounds]   (default: build 20 50 3)
#
# Needs sox, lame and /usr/bin/time; the files take about 2 x files x
# (frame MB + 0.5) MB in /var/tmp.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-20}
frame_mb=${3:-50}
rounds=${4:-3}
py=/usr/bin/python3
. "$(dirname "$0")/intake-common.sh"
require "apt-get install sox lame time" sox lame /usr/bin/time $py
tmp=$(mktemp -d /var/tmp/intake-frames.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# The tags are made here byte by byte (ID3v2.4, UTF-8 texts), in front of
# the audio, with an ID3v1 tag at the end.
make_base_mp3 30
$py - "$tmp/base.mp3" "$tmp" "$count" "$frame_mb" <<'PY'
import os, sys
base, root, count, frame_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
audio = open(base, "rb").read()

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def frame(fid, data):
    return fid + syncsafe(len(data)) + b"\0\0" + data

def text(fid, value):
    return frame(fid, b"\3" + value.encode())

total = frame_mb * 1024 * 1024
liner = ("Liner notes pasted whole. " * (total // 26 + 1))[:total].encode()
for kind in ("plain", "large", "small"):
    folder = os.path.join(root, kind, "music")
    os.makedirs(folder)
    for i in range(count):
        frames = [text(b"TIT2", "Title %05d" % i), text(b"TPE1", "Artist %03d" % (i // 20)),
                  text(b"TALB", "Album %03d" % (i // 10)), text(b"TRCK", str(i % 10 + 1)),
                  text(b"TDRC", str(1970 + i % 50)), text(b"TCON", "Rock"),
                  frame(b"COMM", b"\3eng\0A short comment")]
        if kind == "large":
            frames.append(frame(b"COMM", b"\3engLiner notes\0" + liner))
        elif kind == "small":
            n = 0
            size = 0
            while size < total:
                f = frame(b"TXXX", b"\3Note %07d\0" % n + b"x" * 176)
                frames.append(f)
                size += len(f)
                n += 1
        body = b"".join(frames)
        v1 = (b"TAG" + ("Title %05d" % i).encode().ljust(30, b"\0") + b"\0" * 94 + b"\x11")
        with open(os.path.join(folder, "%02d - Title %05d.mp3" % (i % 10 + 1, i)), "wb") as out:
            out.write(b"ID3\4\0\0" + syncsafe(len(body)) + body + audio + v1)
PY
for kind in plain large small; do
  keep_ends "$tmp/$kind/music" "$tmp/$kind/ends"
done
echo "files: $count each, plain $(du -sh "$tmp/plain/music" | cut -f1), large $(du -sh "$tmp/large/music" | cut -f1)" \
     "(a $frame_mb MB comment frame in each), small $(du -sh "$tmp/small/music" | cut -f1)" \
     "($frame_mb MB of small frames in each)"

large_added=()
small_added=()
for ((round = 1; round <= rounds; ++round)); do
  line="round $round"
  for kind in plain large small; do
    restore_ends "$tmp/$kind/ends"
    prepare_intake "$build" "$tmp/$kind"
    warm "$tmp/$kind/music"
    fs=$(filesystem "$tmp/$kind/music")
    before=$(load)
    run_intake "$tmp/$kind" "$tmp/$kind/music" /usr/bin/time -f '%e %M' -o "$tmp/$kind/time"
    read -r secs kb < "$tmp/$kind/time"
    eval "${kind}_secs=$secs"
    line+=" | $kind: $(library_count "$tmp/$kind") files $secs s, $((kb / 1024)) MB ($fs, load $before)"
  done
  large=$($py -c "import sys; print('%.3f' % ((float(sys.argv[2]) - float(sys.argv[1])) / int(sys.argv[3])))" "$plain_secs" "$large_secs" "$count")
  small=$($py -c "import sys; print('%.3f' % ((float(sys.argv[2]) - float(sys.argv[1])) / int(sys.argv[3])))" "$plain_secs" "$small_secs" "$count")
  large_added+=("$large")
  small_added+=("$small")
  echo "$line | added per file: large $large s, small $small s"
done
echo "median time added per file: a $frame_mb MB comment frame $(median "${large_added[@]}") s," \
     "$frame_mb MB of small frames $(median "${small_added[@]}") s over $rounds rounds; load after: $(load)"
