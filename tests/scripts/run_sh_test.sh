#!/usr/bin/env bash
# scripts/run.sh as a user runs it: text piped through a console program that sends it over
# a socket to an echo peer and prints the answer; and Ctrl-C (SIGINT) ending a program that
# waits for ever, with the server that run started, and the status 130.
#     bash tests/scripts/run_sh_test.sh BIN_FOLDER
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$1"
export BUILD="$(cd "$bin/.." && pwd)"
. "$root/scripts/env.sh"
# The prefix's wineserver is the caller's (CTest runs other tests on it meanwhile).
export ZEM_WINE_UP=1
# Background runs keep SIGINT as a terminal would deliver it (no job control: ignored).
set -m
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
server_up() { wine "$bin/ZEM.exe" --status </dev/null >/dev/null 2>&1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/zem-run-sh.XXXXXX")"
peer=""
cleanup() {
  [ -z "$peer" ] || kill "$peer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/tests/e2e/echo_peer.py" --port-file "$work/port" --log "$work/peer.log" \
  --lifetime 120 </dev/null >/dev/null 2>&1 &
peer=$!
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
port="$(cat "$work/port" 2>/dev/null)"
[ -n "$port" ] || fail "the echo peer did not start"

# 1. Piped input reaches the program; its answer comes out; the pipe ends with the run.
cd "$work"
answer="$(printf 'GET / HTTP/1.0\r\n\r\nline two\n' |
  timeout 60 bash "$root/scripts/run.sh" "$bin/e2e_client.exe" relay "$port")"
status=$?
[ "$status" = 0 ] || fail "relay ended with $status"
expected="$(printf 'GET / HTTP/1.0\r\n\r\nline two\n')"
[ "$answer" = "$expected" ] || fail "relay answered [$answer], not the piped text"
server_up && fail "the server of the run still runs after it"

# 2. SIGINT ends a program that waits for ever, and the server the run started: 130.
# Its input is a pipe that stays open and never brings anything.
mkfifo "$work/input"
exec 3<>"$work/input"
bash "$root/scripts/run.sh" "$bin/e2e_client.exe" relay "$port" <&3 >/dev/null &
run=$!
for _ in $(seq 1 100); do
  server_up && break
  sleep 0.1
done
server_up || fail "no server came up for the waiting program"
sleep 0.5
kill -INT "$run"
wait "$run"
status=$?
[ "$status" = 130 ] || fail "after SIGINT run.sh ended with $status, not 130"
sleep 0.5
server_up && fail "the server of the interrupted run still runs"
still=0
for cmdline in /proc/[0-9]*/cmdline; do
  { tr '\0' ' ' <"$cmdline" | grep -q "e2e_client.exe relay" && still=1; } 2>/dev/null
done
[ "$still" = 0 ] || fail "the interrupted program still runs"
exec 3>&-

[ "$failures" = 0 ] && echo "run.sh: piped input and SIGINT behave"
exit "$failures"
