#!/usr/bin/env bash
# Runs a 32-bit Windows program through our library under the headless Wine prefix:
#     bash scripts/run.sh PROGRAM.exe [ARGS...]
# The loader takes wsock32.dll from the program's folder and the library starts ZEM.exe
# from there, so the three (wsock32.dll, zem_util.dll, ZEM.exe) must sit beside the
# program. For a program outside $BIN the missing ones are copied beside it for the run
# and removed afterwards; ones already there are used as they are. A server that this run
# brought up is stopped at the end. The program runs in the current folder (the library
# reads .\IPC.INI from it) with this script's standard input, so interactive console
# programs work (piped or typed). Exit status: the program's; 130 after Ctrl-C (SIGINT),
# 143 after SIGTERM, which end the program and the server this run started; 2 when the
# program or the build is missing.
# The library gives the server it launches none of the program's standard handles, but
# under Wine every process keeps the Unix standard error of the one that started it: that
# server would hold the caller's standard error open for as long as it runs. So when no
# server runs yet, this script starts one first, in the current folder, with its input and
# output on /dev/null, and the program finds it.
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

start_server() {
  wine "$folder/ZEM.exe" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    server_running && return 0
    sleep 0.1
  done
  echo "run.sh: note: no server came up; the program's library will start one" >&2
}
[ "$server_before" = 1 ] || start_server

program_pid=""
interrupted() {
  local code="$1"
  trap - INT TERM
  [ -z "$program_pid" ] || kill -TERM "$program_pid" 2>/dev/null
  [ -z "$program_pid" ] || wait "$program_pid" 2>/dev/null
  exit "$code"
}
trap 'interrupted 130' INT
trap 'interrupted 143' TERM

# Started in the background so that the traps run at once; the input is given explicitly,
# as a background command would otherwise read from /dev/null.
if [ -n "${ZEM_RUN_TIMEOUT:-}" ]; then
  timeout "$ZEM_RUN_TIMEOUT" wine "$program" "$@" <&0 &
else
  wine "$program" "$@" <&0 &
fi
program_pid=$!
wait "$program_pid"
status=$?
exit "$status"
