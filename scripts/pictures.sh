#!/usr/bin/env bash
# Takes the README's pictures of the two windows on a virtual X display (Xvfb): the trace
# viewer receiving the trace of examples/traffic_demo.exe, and ZEM.exe --monitor while that
# program's connections are busy. Writes docs/pictures/trace_window.png and
# docs/pictures/monitor.png (xwd, then convert). Exit status: 0 when both were taken.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install.sh"
bash "$here/build.sh" >/dev/null
bash "$here/prefix.sh"
. "$here/env.sh"
. "$here/x11-up.sh"
if [ "$X11_UP" != 1 ]; then
  echo "pictures: $X11_WHY" >&2
  exit 1
fi
out="$ROOT/docs/pictures"
mkdir -p "$out"
work="$(mktemp -d "${TMPDIR:-/tmp}/zem-pictures.XXXXXX")"
trap 'x11_down; rm -rf "$work"' EXIT
# Entry and exit lines and every failure level, for the program and the server it starts.
printf '[WSOCK32]\r\nTRACE=EX!WF?MC*\r\n' >"$work/IPC.INI"
cd "$work"

# Waits until a top-level window of that title exists.
await_window() {
  for _ in $(seq 200); do
    xwd -silent -name "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "pictures: no window \"$1\"" >&2
  return 1
}
picture() {
  xwd -silent -name "$1" | convert xwd:- "$2"
  echo "pictures: $2"
}

# The programs' output to files: the server the library starts would hold a pipe open.
wine "$BIN/trace_viewer.exe" </dev/null >"$work/viewer.out" 2>&1 &
await_window "Trace Window"
wine "$BIN/traffic_demo.exe" 8 </dev/null >"$work/traffic.out" 2>&1 &
demo=$!
for _ in $(seq 100); do
  grep -q "traffic on" "$work/traffic.out" 2>/dev/null && break
  sleep 0.1
done
wine "$BIN/ZEM.exe" --monitor </dev/null >"$work/monitor.out" 2>&1 &
monitor=$!
await_window "ZEM monitor"
# Two reports apart, so the rates show.
sleep 3.5
picture "ZEM monitor" "$out/monitor.png"
# The windows share the screen's corner: the monitor goes before the viewer's picture.
kill "$monitor"
wait "$monitor" 2>/dev/null || true
wait "$demo"
sleep 0.5
picture "Trace Window" "$out/trace_window.png"
wine "$BIN/ZEM.exe" --stop </dev/null >/dev/null 2>&1 || true
