#!/usr/bin/env bash
# Test launcher of e2e_peer_tests: runs the command it is given (wine and the test program)
# while a Python echo peer listens on 127.0.0.1, and stops the peer afterwards. The test
# finds the peer's port in ZEM_E2E_PEER_PORT and its log in ZEM_E2E_PEER_LOG.
#
# A Unix program started by a Windows one under Wine gives it no process handle and no
# output, so the test could neither see the peer's port nor stop it: this script, a plain
# Unix parent, owns the peer instead.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Listing the tests needs no peer.
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@" </dev/null
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zem-echo-peer.XXXXXX")"
peer=""
finish() {
  if [ -n "$peer" ]; then
    kill "$peer" 2>/dev/null
    wait "$peer" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT

# The peer's output goes to a file: it must not hold the caller's pipe open.
python3 "$here/echo_peer.py" --port-file "$work/port" --log "$work/peer.log" --lifetime 300 \
  </dev/null >"$work/peer.out" 2>&1 &
peer=$!
for _ in $(seq 200); do
  [ -s "$work/port" ] && break
  kill -0 "$peer" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/port" ]; then
  echo "with_echo_peer.sh: the echo peer did not start:" >&2
  cat "$work/peer.out" >&2
  exit 1
fi

export ZEM_E2E_PEER_PORT="$(cat "$work/port")"
# Wine's drive Z: is the Unix root.
export ZEM_E2E_PEER_LOG="Z:${work//\//\\}\\peer.log"
"$@" </dev/null
