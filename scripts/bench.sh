#!/usr/bin/env bash
# Builds and runs the benchmarks through our library and the real server under the headless
# prefix, and prints their figures:
#     bash scripts/bench.sh                      # all three, with their defaults
#     bash scripts/bench.sh channel [ARGS...]    # bench_channel.exe only: the forwarded call
#     bash scripts/bench.sh sockets [ARGS...]    # bench_sockets.exe only: traffic on 127.0.0.1
#                                                # against an echo peer outside Wine
#     bash scripts/bench.sh lookups [ARGS...]    # bench_lookups.exe only: host lookups
#     bash scripts/bench.sh capacity [ARGS...]   # bench_capacity.exe only: how many client
#                                                # threads one server holds, their cost
#     bash scripts/bench.sh slow-lookups         # the same against a resolver that takes
#                                                # 50 ms a lookup (needs root: see below)
# Exit status: 0 when every figure was measured.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
which=all
case "${1:-}" in
channel | sockets | lookups | slow-lookups | capacity)
  which="$1"
  shift
  ;;
"") ;;
*)
  echo "usage: bash scripts/bench.sh [channel|sockets|lookups|slow-lookups|capacity [ARGS...]]" >&2
  exit 2
  ;;
esac
bash "$here/install.sh"
bash "$here/build.sh" >/dev/null
bash "$here/prefix.sh"
. "$here/env.sh"
. "$here/wine-up.sh"
# run.sh below leaves the wineserver to us.
export ZEM_WINE_UP=1
# Every figure in both wait modes: the plain sleeps, then FASTWAIT=1. The library reads
# .\IPC.INI from the current folder, where the server it starts also writes its ZEM.log.
# Lookups that take 50 ms each: a DNS server on 127.0.0.1:53 (bench/slow_dns.py) answers
# after that delay, and the benchmark with the server it starts runs in a private mount
# namespace whose /etc/resolv.conf names it. That takes root (unshare -m); without it the
# part says so and measures nothing.
slow_lookups() {
  if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
    echo "slow lookups: not measured (needs root for a private mount namespace)"
    return 0
  fi
  local out resolv dns_pid
  out="$(mktemp)"
  resolv="$(mktemp)"
  printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:1\n' >"$resolv"
  python3 "$ROOT/bench/slow_dns.py" --port 53 --delay-ms 50 >"$out" 2>&1 </dev/null &
  dns_pid=$!
  for _ in $(seq 1 50); do
    grep -q ready "$out" && break
    sleep 0.1
  done
  local rc=0
  if ! grep -q ready "$out"; then
    echo "slow lookups: not measured (the DNS server could not take 127.0.0.1:53)"
    rc=1
  else
    unshare -m --propagation private bash -c "mount --bind '$resolv' /etc/resolv.conf &&
      bash '$here/run.sh' '$BIN/bench_lookups.exe' --host slow.zem.test --count 10 \
        --rounds 3 --bare-count 100" || rc=$?
  fi
  kill "$dns_pid" 2>/dev/null || true
  wait "$dns_pid" 2>/dev/null || true
  rm -f "$out" "$resolv"
  return "$rc"
}
status=0
for mode in sleep fastwait; do
  work="$BUILD/bench-$mode"
  mkdir -p "$work"
  cd "$work"
  if [ "$mode" = fastwait ]; then
    printf '[WSOCK32]\r\nFASTWAIT=1\r\n' >IPC.INI
  else
    rm -f IPC.INI
  fi
  echo "==== wait mode: $mode ===="
  if [ "$which" = all ] || [ "$which" = channel ]; then
    bash "$here/run.sh" "$BIN/bench_channel.exe" "$@" || status=$?
  fi
  if [ "$which" = all ]; then
    echo
  fi
  if [ "$which" = all ] || [ "$which" = sockets ]; then
    # The echo peer runs outside Wine: its work then adds nothing to the wine server that the
    # measured side (the client, through either library) shares.
    peer_out="$(mktemp)"
    python3 "$ROOT/bench/native_peer.py" --lifetime 3600 >"$peer_out" </dev/null &
    peer_pid=$!
    port=""
    for _ in $(seq 1 100); do
      port="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$peer_out")"
      [ -n "$port" ] && break
      sleep 0.1
    done
    if [ -z "$port" ]; then
      echo "bench.sh: the echo peer did not start" >&2
      status=1
    else
      bash "$here/run.sh" "$BIN/bench_sockets.exe" --peer-port "$port" "$@" ||
        { s=$?; [ "$status" != 0 ] || status=$s; }
    fi
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    rm -f "$peer_out"
  fi
  if [ "$which" = all ]; then
    echo
  fi
  if [ "$which" = all ] || [ "$which" = lookups ]; then
    bash "$here/run.sh" "$BIN/bench_lookups.exe" "$@" || { s=$?; [ "$status" != 0 ] || status=$s; }
  fi
  if [ "$which" = all ]; then
    echo
  fi
  if [ "$which" = all ] || [ "$which" = slow-lookups ]; then
    slow_lookups || { s=$?; [ "$status" != 0 ] || status=$s; }
  fi
  if [ "$which" = all ]; then
    echo
  fi
  if [ "$which" = all ] || [ "$which" = capacity ]; then
    # Client threads by the thousand in one and in four processes; the server is measured
    # from outside (resident memory, address space, threads) and must end each run with
    # none left.
    bash "$here/run.sh" "$BIN/bench_capacity.exe" "$@" || { s=$?; [ "$status" != 0 ] || status=$s; }
  fi
  echo
done
exit "$status"
