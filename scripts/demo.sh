#!/usr/bin/env bash
# The main job: installs what is missing, builds, prepares the headless prefix, then runs
# the bundled Windows Sockets 1.1 examples through the library and the real server with
# entry and exit tracing on: wsa_info.exe (startup and error state), then echo_demo.exe
# (TCP echo between two threads, UDP, select over 127.0.0.1). Prints what each program
# printed and the trace lines the viewer received. Exit status: 0 when both programs
# exited 0 (every step behaved), else the first failing program's.
# ZEM_DEMO_KEEP=1 keeps the working folder (IPC.INI, trace.log, the server's ZEM.log).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install.sh"
bash "$here/build.sh" >/dev/null
bash "$here/prefix.sh"
. "$here/env.sh"
. "$here/wine-up.sh"
# run.sh below leaves the wineserver to us.
export ZEM_WINE_UP=1

work="$(mktemp -d "${TMPDIR:-/tmp}/zem-demo.XXXXXX")"
# Wine's drive Z: is the Unix root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

viewer_pid=""
finish() {
  if [ -n "$viewer_pid" ] && kill -0 "$viewer_pid" 2>/dev/null; then
    timeout 20 wine "$BIN/trace_viewer.exe" --stop </dev/null >/dev/null 2>&1 || true
    # Still there: it is ours, end it by its id.
    kill -0 "$viewer_pid" 2>/dev/null && kill "$viewer_pid" 2>/dev/null
    wait "$viewer_pid" 2>/dev/null || true
  fi
  if [ -n "${ZEM_DEMO_KEEP:-}" ]; then
    echo "demo: working folder kept: $work"
  else
    rm -rf "$work"
  fi
  wine_down
}
trap finish EXIT

# Entry and exit lines, and every failure level. The server the library starts works in
# this folder too (its ZEM.log lands here).
printf '[WSOCK32]\r\nTRACE=EX!WF?MC*\r\n' >"$work/IPC.INI"

# The viewer's output goes to files: a pipe would be held open by the Wine processes it
# starts.
wine "$BIN/trace_viewer.exe" --console --quiet --file "$(winpath "$work/trace.log")" \
  </dev/null >"$work/viewer.out" 2>"$work/viewer.err" &
viewer_pid=$!
for _ in $(seq 200); do
  grep -q 'receiving as' "$work/viewer.err" 2>/dev/null && break
  if ! kill -0 "$viewer_pid" 2>/dev/null; then
    echo "demo: the trace viewer did not start:" >&2
    cat "$work/viewer.err" >&2
    exit 1
  fi
  sleep 0.05
done
grep -q 'receiving as' "$work/viewer.err" || { echo "demo: the trace viewer did not get ready" >&2; exit 1; }

programs=(wsa_info echo_demo)
declare -A statuses
status=0
for program in "${programs[@]}"; do
  program_status=0
  (cd "$work" && ZEM_RUN_TIMEOUT=120 bash "$here/run.sh" "$BIN/$program.exe") \
    >"$work/$program.out" 2>&1 || program_status=$?
  statuses[$program]=$program_status
  [ "$status" != 0 ] || status=$program_status
done

timeout 20 wine "$BIN/trace_viewer.exe" --stop </dev/null >/dev/null 2>&1 || true
wait "$viewer_pid" 2>/dev/null || true
viewer_pid=""

for program in "${programs[@]}"; do
  echo "== $program.exe printed (exit status ${statuses[$program]}) =="
  tr -d '\r' <"$work/$program.out"
  echo
done
echo "== trace lines received by trace_viewer.exe (TRACE=EX!WF?MC*) =="
if [ -s "$work/trace.log" ]; then
  tr -d '\r' <"$work/trace.log"
else
  echo "(none)"
fi
exit "$status"
