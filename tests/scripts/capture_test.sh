#!/usr/bin/env bash
# The server's capture read back with Debian's tshark (tests/scripts/capture_check.py):
#  1. ZEM_CAPTURE from the start: several connections at once and a large one between two
#     ends of one program, one to an echo peer outside Wine, a refused connect, an abortive
#     close, half-closes, and UDP. Every stream followed gives exactly the bytes each end
#     sent; the datagrams are those sent; the comments name the program and its threads.
#  2. Rotation: files of at most 256 KB, 3 kept.
#  3. --capture and --capture-stop on a running server: the file holds exactly the traffic
#     in between, and the status report tells of the capture.
#  4. A file that takes nothing: the calls still succeed, the drops are counted and logged.
#     bash tests/scripts/capture_test.sh BIN_FOLDER
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$(cd "$1" && pwd)"
export BUILD="$(cd "$bin/.." && pwd)"
. "$root/scripts/env.sh"
check="$here/capture_check.py"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
if ! command -v tshark >/dev/null; then
  echo "FAIL: no tshark (scripts/install.sh installs it)"
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zem-capture.XXXXXX")"
peer=""
cleanup() {
  wine "$bin/ZEM.exe" --stop </dev/null >/dev/null 2>&1
  if [ -n "$peer" ]; then
    kill "$peer" 2>/dev/null
    wait "$peer" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
cd "$work"

# The server runs in $work with the environment given; its output is off any pipe.
server_start() {
  env "$@" wine "$bin/ZEM.exe" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 200); do
    wine "$bin/ZEM.exe" --status </dev/null >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  fail "the server did not start"
  return 1
}
server_stop() {
  wine "$bin/ZEM.exe" --stop </dev/null >"$work/stop.out" 2>&1 || fail "--stop: $(cat "$work/stop.out")"
}
status() { wine "$bin/ZEM.exe" --status </dev/null 2>/dev/null | tr -d '\r'; }
# capture_client in DIR (made here); the last line of its output says what failed.
client() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  timeout 300 wine "$bin/capture_client.exe" "$1" "$(winpath "$dir")" "${@:2}" \
    </dev/null >"$dir.out" 2>/dev/null || fail "capture_client $*: $(tail -n 1 "$dir.out")"
}

# ---- 1. everything, captured from the start ----
python3 "$root/bench/native_peer.py" --lifetime 600 --processes 1 >"$work/peer.out" </dev/null 2>&1 &
peer=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/peer.out")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the echo peer did not start"

server_start ZEM_CAPTURE="$(winpath "$work/all.pcapng")"
client "$work/all/pairs" pairs 4 300000
client "$work/all/large" pairs 1 3000000
client "$work/all/peer" peer "$port" 200000
client "$work/all/refused" refused
client "$work/all/abort" abort
client "$work/all/udp" udp
server_stop
python3 "$check" streams "$work/all.pcapng" "$work"/all/* || fail "the capture of every kind of traffic"

# ---- 2. rotation: 256 KB files, 3 kept ----
server_start ZEM_CAPTURE="$(winpath "$work/ring.pcapng")" ZEM_CAPTURE_SIZE_KB=256 ZEM_CAPTURE_FILES=3
client "$work/ring" pairs 2 1500000
server_stop
files=("$work"/ring.pcapng*)
[ "${#files[@]}" = 3 ] || fail "rotation keeps ${#files[@]} files: ${files[*]##*/}, not 3"
newest="$(ls "$work"/ring.pcapng.* 2>/dev/null | sed 's/.*\.//' | sort -n | tail -n 1)"
[ -n "$newest" ] && [ "$newest" -ge 10 ] || fail "rotation reached only file .$newest"
for f in "${files[@]}"; do
  size="$(stat -c %s "$f")"
  [ "$size" -le $((256 * 1024)) ] || fail "${f##*/} holds $size bytes, over 256 KB"
  case "${f##*/}" in
  ring.pcapng."$newest" | ring.pcapng.$((newest - 1)) | ring.pcapng.$((newest - 2))) ;;
  *) fail "rotation kept ${f##*/}, not one of the newest" ;;
  esac
done
python3 "$check" clean "${files[@]}" || fail "a rotated file is not read cleanly"

# ---- 3. started and stopped while the server runs ----
server_start
mkdir -p "$work/phases"
timeout 300 wine "$bin/capture_client.exe" phases "$(winpath "$work/phases")" \
  </dev/null >"$work/phases.out" 2>/dev/null &
phases=$!
wait_file() {
  for _ in $(seq 1200); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  fail "no ${1##*/} in time"
  return 1
}
wait_file "$work/phases/1.done"
wine "$bin/ZEM.exe" --capture "$(winpath "$work/mid.pcapng")" </dev/null >"$work/start.out" 2>&1 ||
  fail "--capture: $(cat "$work/start.out")"
report="$(status)"
echo "$report" | grep -qx 'capture=on' || fail "the report does not say capture=on"
echo "$report" | grep -qx "capture_file=$(winpath "$work/mid.pcapng" | sed 's/\\/\\\\/g')" ||
  fail "the report does not name the capture file: $(echo "$report" | grep capture_file)"
touch "$work/phases/1.go"
wait_file "$work/phases/2.done"
wine "$bin/ZEM.exe" --capture-stop </dev/null >"$work/stop-capture.out" 2>&1 ||
  fail "--capture-stop: $(cat "$work/stop-capture.out")"
report="$(status)"
echo "$report" | grep -qx 'capture=off' || fail "the report does not say capture=off after the stop"
packets="$(echo "$report" | sed -n 's/^capture_packets=//p')"
drops="$(echo "$report" | sed -n 's/^capture_drops=//p')"
[ "${packets:-0}" -gt 0 ] || fail "the report counts ${packets:-no} packets"
[ "${drops:-x}" = 0 ] || fail "the report counts ${drops:-no} drops"
wine "$bin/ZEM.exe" --capture-stop </dev/null >/dev/null 2>&1
[ $? = 6 ] || fail "a second --capture-stop did not say that none runs (status 6)"
touch "$work/phases/2.go"
wait "$phases" || fail "capture_client phases: $(tail -n 1 "$work/phases.out")"
server_stop
python3 "$check" streams "$work/mid.pcapng" "$work/phases/phase2" || fail "the capture between start and stop"

# ---- 4. a file that takes nothing (/dev/full): the calls go on, the packets are counted
# as dropped and the log says so ----
server_start
wine "$bin/ZEM.exe" --capture 'Z:\dev\full' </dev/null >"$work/full.out" 2>&1 ||
  fail "--capture to /dev/full: $(cat "$work/full.out")"
# One connection of 100000 bytes up: a handshake of 3, 2 segments and a FIN up, 1 segment and
# a FIN down.
client "$work/full" pairs 1 100000
wine "$bin/ZEM.exe" --capture-stop </dev/null >/dev/null 2>&1
report="$(status)"
echo "$report" | grep -qx 'capture_drops=8' ||
  fail "the report does not count the 8 packets dropped: $(echo "$report" | grep capture_)"
echo "$report" | grep -qx 'capture_packets=0' || fail "the report counts packets written to /dev/full"
server_stop
grep -q 'capture: 8 packets dropped so far' "$work/ZEM.log" || fail "the log does not tell of the drops"

[ "$failures" = 0 ] && echo "capture: every file read back as the traffic went"
exit "$failures"
