#!/usr/bin/env bash
# Runs a 32-bit Windows program through our library under the headless Wine prefix:
#     bash scripts/run.sh PROGRAM.exe [ARGS...]
# The loader takes wsock32.dll from the program's folder and the library starts ZEM.exe
# from there, so the three (wsock32.dll, zem_util.dll, ZEM.exe) must sit beside the
# program. For a program outside $BIN the missing ones are copied beside it for the run
# and removed afterwards; ones already there are used as they are. A server that this run
# brought up is stopped at the end. The program runs in the current folder (the library
# reads .\IPC.INI from it) with stdin from /dev/null. Exit status: the program's; 2 when
# the program or the build is missing.
# Programs that Wine starts share their parent's output: when it is a pipe, the pipe stays
# open until the server ends, which this script makes happen before it returns.
# ZEM_RUN_TIMEOUT=SECONDS ends the program after that long (status 124).
# With ZEM_WINE_UP=1 the caller has started the prefix's wineserver (scripts/wine-up.sh)
# and will stop it; otherwise this script starts it and stops it (with every Wine process
# of the prefix) on exit.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/env.sh"

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/run.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
program="$1"
shift
if [ ! -f "$program" ]; then
  echo "run.sh: no program $program" >&2
  exit 2
fi
parts=(wsock32.dll zem_util.dll ZEM.exe)
for part in "${parts[@]}"; do
  if [ ! -f "$BIN/$part" ]; then
    echo "run.sh: $BIN/$part is missing: build first (bash scripts/build.sh)" >&2
    exit 2
  fi
done

folder="$(cd "$(dirname "$program")" && pwd)"
copied=()
if [ "$folder" != "$(cd "$BIN" && pwd)" ]; then
  for part in "${parts[@]}"; do
    # Windows names ignore case: WSOCK32.DLL beside the program is the same file.
    present="$(find "$folder" -maxdepth 1 -iname "$part" -print -quit)"
    if [ -z "$present" ]; then
      cp "$BIN/$part" "$folder/$part"
      copied+=("$folder/$part")
    elif ! cmp -s "$present" "$BIN/$part"; then
      echo "run.sh: note: using the $(basename "$present") already beside the program, not the build's" >&2
    fi
  done
fi

if [ -z "${ZEM_WINE_UP:-}" ]; then
  . "$here/wine-up.sh"
fi

server_running() { wine "$BIN/ZEM.exe" --status </dev/null >/dev/null 2>&1; }

server_before=0
server_running && server_before=1

finish() {
  if [ "$server_before" = 0 ] && server_running; then
    wine "$BIN/ZEM.exe" --stop </dev/null >/dev/null 2>&1 ||
      echo "run.sh: the server did not stop when asked" >&2
  fi
  [ ${#copied[@]} -eq 0 ] || rm -f "${copied[@]}"
  if [ -z "${ZEM_WINE_UP:-}" ]; then
    wine_down
  fi
}
trap finish EXIT

if [ -n "${ZEM_RUN_TIMEOUT:-}" ]; then
  timeout "$ZEM_RUN_TIMEOUT" wine "$program" "$@" </dev/null
else
  wine "$program" "$@" </dev/null
fi
status=$?
exit "$status"
