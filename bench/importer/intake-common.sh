# Shared by the importer's comparison scripts (sourced, not run). The
# functions below need $tmp (a temporary folder of the run) and $py (the
# Python that runs Debian's beets, with its mutagen).

# Ends the script when one of the tools (commands or paths) is missing; the
# first argument says what to install.
require() {
  local install=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing ($install)" >&2; exit 1; }
  done
}

now() { date +%s.%N; }
seconds() { $py -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$@"; }
rate() { $py -c "import sys; print('%.1f' % (float(sys.argv[1]) / (float(sys.argv[3]) - float(sys.argv[2]))))" "$@"; }
warm() { find "$1" -name '*.mp3' -exec cat {} + > /dev/null; }

# What a round runs on: the file system of a folder and the machine's load.
filesystem() { stat -f -c %T "$1"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The median of the numbers given.
median() { $py -c "import statistics, sys; print('%.3f' % statistics.median(map(float, sys.argv[1:])))" "$@"; }
# a / b with two decimals.
ratio() { $py -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$@"; }

# Keeps the last bytes (the ID3v1 tag the import replaces with its record)
# and the length of every MP3 file below folder $1 in $2, so restore_ends
# can make the files as they were before an import wrote into them.
keep_ends() {
  $py - "$1" "$2" <<'PY'
import os, pickle, sys
ends = {}
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        if name.endswith(".mp3"):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                f.seek(-4096, os.SEEK_END)
                ends[path] = (os.path.getsize(path), f.read())
with open(sys.argv[2], "wb") as out:
    pickle.dump(ends, out)
PY
  # The files made are on the disk before the first round, as a user's
  # are: otherwise the first import's syncs write out all of them.
  sync
}
restore_ends() {
  $py - "$1" <<'PY'
import os, pickle, sys
with open(sys.argv[1], "rb") as f:
    ends = pickle.load(f)
for path, (size, end) in ends.items():
    with open(path, "r+b") as f:
        f.truncate(size)
        f.seek(size - len(end))
        f.write(end)
PY
}

# $tmp/base.mp3: a stereo file of $1 seconds at 128 kbit/s.
make_base_mp3() {
  sox -n -r 44100 -c 2 -b 16 "$tmp/base.wav" synth "$1" sine 440 sine 660 gain -12
  lame --quiet -b 128 "$tmp/base.wav" "$tmp/base.mp3"
  rm "$tmp/base.wav"
}

# $2 in folder $3: $1 copies of the file $4, each with distinct tags: 20
# files per artist folder, 10 per album folder, every title and artist
# distinct; with a fifth argument (a JPEG file), one file in five gets it as
# its front cover.
make_tagged_copies() {
  $py - "$@" <<'PY'
import os, shutil, sys
from mutagen.id3 import APIC, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK
count, root, base = int(sys.argv[1]), sys.argv[2], sys.argv[3]
cover = open(sys.argv[4], "rb").read() if len(sys.argv) > 4 else None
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
    if cover and i % 5 == 0:
        tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=cover))
    tag.save(path, v1=2)
PY
}

# A program folder of Intake's own in local mode (the data folder is the
# program folder): $1/prog with an empty station database, $1/etc. An
# earlier one is replaced.
prepare_intake() {
  local build=$1 dir=$2
  rm -rf "$dir/prog" "$dir/etc"
  mkdir -p "$dir/prog" "$dir/etc"
  cp "$build/bin/Intake" "$build/bin/tavolier.mdb" "$dir/prog/"
  for f in tavolier.ini tavolier4.ini Taskherald.ini lang_Deutsch.ini; do
    [ -f "$build/bin/$f" ] && cp "$build/bin/$f" "$dir/prog/"
  done
  cp -r "$build/bin/Skin" "$build/bin/Webserver" "$build/bin/Layout" "$dir/prog/"
  printf '[Software\\gorvex\\Tavolier4]\nAppPathConfig=local\n' > "$dir/etc/registry.ini"
}

# Starts Intake on folder $2 as a station would, from the program folder $1.
# Extra arguments go before the program (such as /usr/bin/time and its options).
run_intake() {
  local dir=$1 music=$2
  shift 2
  TAVOLIER_SYSCONFDIR="$dir/etc" QT_QPA_PLATFORM=offscreen "$@" "$dir/prog/Intake" "$music" 2> "$dir/intake.err"
}

# Intake of build $1 importing folder $3 on a warm cache, from a fresh
# program folder in $2 (library, settings and Image/ of its own): its
# seconds in intake_secs, the tracks in its library after in intake_items.
time_intake() {
  prepare_intake "$1" "$2"
  warm "$3"
  local t0 t1
  t0=$(now)
  run_intake "$2" "$3"
  t1=$(now)
  intake_secs=$(seconds "$t0" "$t1")
  intake_items=$(library_count "$2")
}

# The number of tracks in the library of program folder $1.
library_count() {
  $py -c "
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.create_collation('JETTEXT', lambda a, b: (a.lower() > b.lower()) - (a.lower() < b.lower()))
print(db.execute('select count(*) from db_all').fetchone()[0])" "$1/prog/tavolier.mdb"
}

# A beets of its own in $tmp/beets, with no autotagging, copying or writing.
prepare_beets() {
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
}

# `beet import -A` of folder $1 into a fresh library, on a warm cache: its
# seconds in beets_secs, the tracks it took in beets_items.
run_beets() {
  rm -f "$tmp/beets/library.db" "$tmp/beets/import.log"
  warm "$1"
  local t0 t1
  t0=$(now)
  BEETSDIR="$tmp/beets" beet import -A -q "$1" > "$tmp/beets/out.txt" 2>&1
  t1=$(now)
  beets_secs=$(seconds "$t0" "$t1")
  beets_items=$(BEETSDIR="$tmp/beets" beet ls | wc -l)
}
