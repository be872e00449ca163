#!/usr/bin/env bash
# A Winsock program run as `wine prog.exe | cat` with no server running: the program's
# library launches the server, and `cat` still ends when the program does, while that
# server goes on serving.
#     bash tests/scripts/pipe_end_test.sh BIN_FOLDER
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$1"
export BUILD="$(cd "$bin/.." && pwd)"
. "$root/scripts/env.sh"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
server_up() { wine "$bin/ZEM.exe" --status </dev/null >/dev/null 2>&1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/zem-pipe-end.XXXXXX")"
cleanup() {
  wine "$bin/ZEM.exe" --stop </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# Wine's own helper processes, started by the first Wine command of a prefix, would hold
# the pipe of that command: they run already, with their output elsewhere.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
if server_up; then
  echo "FAIL: a server runs already; this test needs to start one"
  exit 1
fi

cd "$work"
# The bound only keeps a failure from hanging the run; the pipe ends at once. Standard error
# goes elsewhere: under Wine the server keeps the program's Unix standard error whatever its
# Windows handles.
timeout 60 bash -c "wine '$bin/e2e_client.exe' startup 0101 </dev/null 2>/dev/null | cat >'$work/out'"
status=$?
[ "$status" = 124 ] && fail "the pipe did not end with the program"
[ "$status" = 0 ] || [ "$status" = 124 ] || fail "the piped run ended with $status"
expected="startup 1.1: result 0, version 1.1, high 1.1, texts usable, cleanup 0, then 10093"
out="$(tr -d '\r' <"$work/out")"
[ "$out" = "$expected" ] || fail "the program printed [$out], not [$expected]"
# The server the program launched outlives it and still answers.
report="$(wine "$bin/ZEM.exe" --status </dev/null 2>/dev/null | tr -d '\r')"
case "$report" in
  pid=*) ;;
  *) fail "the launched server does not answer after the program ended: [$report]" ;;
esac

[ "$failures" = 0 ] && echo "pipe end: the pipe ended with the program, the server still serves"
exit "$failures"
