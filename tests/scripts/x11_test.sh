#!/usr/bin/env bash
# Runs a test program of the build under a real X display (Xvfb) with a prefix that draws on
# it, for the tests of the windows people look at:
#     bash tests/scripts/x11_test.sh BIN_FOLDER PROGRAM.exe [ARGS...]
# Status 77 (a skip) only when no display can start; with ZEM_X11_REQUIRED=1 (the CI's run)
# that is a failure instead.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$(cd "$1" && pwd)"
program="$2"
shift 2
export BUILD="$(cd "$bin/.." && pwd)"
. "$root/scripts/env.sh"
. "$root/scripts/x11-up.sh"
if [ "$X11_UP" != 1 ]; then
  if [ "${ZEM_X11_REQUIRED:-0}" = 1 ]; then
    echo "FAIL: $X11_WHY, and this run requires the window tests"
    exit 1
  fi
  echo "SKIP: $X11_WHY"
  exit 77
fi
echo "display $DISPLAY, prefix $WINEPREFIX"
out="$(mktemp "${TMPDIR:-/tmp}/zem-x11-test.XXXXXX")"
# The output to a file: a server the program starts would hold a pipe open.
cd "$bin"
timeout 240 wine "$bin/$program" "$@" </dev/null >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit "$status"
