#!/usr/bin/env bash
# Starts Remotegate, the station's web server, in local mode: the program
# folder (build/bin) is its data folder. Without a display it runs on Qt's
# offscreen platform. It prints the address to open, and on the very first
# start the password of the web user "admin".
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
if [ ! -x "$bin/Remotegate" ]; then
  echo "Remotegate is not built in $bin" >&2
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
echo "Data folder: $bin"
exec env TAVOLIER_SYSCONFDIR="$conf" "$bin/Remotegate"
