#!/usr/bin/env bash
# Starts one program of the suite in local mode: the program folder
# (build/bin) is its data folder. Without a display it runs on Qt's offscreen
# platform. Usage: run-program.sh BUILD PROGRAM [ARGUMENTS...]
# Remotegate prints the address to open, and on the very first start the
# password of the web user "admin".
set -euo pipefail
build=${1:-build}
program=${2:-Remotegate}
shift $(($# < 2 ? $# : 2))
bin=$(cd "$build/bin" && pwd)
case "$program" in
  */* | .* | "") echo "Not a program name: $program" >&2; exit 1 ;;
esac
if [ ! -x "$bin/$program" ]; then
  echo "$program is not built in $bin" >&2
  exit 1
fi
# Local mode through a machine-wide registry of our own, so a setting in
# /etc does not move the data folder elsewhere.
conf="$bin/.run-etc"
mkdir -p "$conf"
if ! grep -qs '^AppPathConfig=local' "$conf/registry.ini"; then
  printf '[Software\\gorvex\\Tavolier4]\nAppPathConfig=local\n' > "$conf/registry.ini"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
# A program may keep its start arguments for a local run in scripts/run-args/
# (one per line; for example a job's one pass); ARGS given to make replace them.
defaults="$(dirname "$0")/run-args/$program"
if [ $# -eq 0 ] && [ -f "$defaults" ]; then
  mapfile -t args < "$defaults"
  set -- "${args[@]}"
fi
# A program may prepare its local run in scripts/run-setup/<Program> (for
# example a hand-over file the station double writes).
setup="$(dirname "$0")/run-setup/$program"
if [ -x "$setup" ]; then
  "$setup" "$bin" "$build"
fi
echo "Data folder: $bin"
exec env TAVOLIER_SYSCONFDIR="$conf" "$bin/$program" "$@"
