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
#     bash scripts/bench.sh scaling              # the shared channel's forwarded calls from
#                                                # 1, 2, 4 and 8 threads, on every processor,
#                                                # then on two and on one
#     bash scripts/bench.sh modes                # the modes and Wine's own library side by
#                                                # side, interleaved in one run, with the
#                                                # Wine server's requests per call
#     bash scripts/bench.sh patterns [ARGS...]   # what real programs repeat (a new thread's
#                                                # first call, a client's and a WSAAsyncSelect
#                                                # server's connections, datagrams between two
#                                                # programs, 8 threads' round trips) through
#                                                # the shared channel beside Wine's own library,
#                                                # interleaved, with verdicts; on every
#                                                # processor, then on two
#     bash scripts/bench.sh viewer [ARGS...]     # bench_viewer.exe: lines a second that the
#                                                # trace viewer's window takes from 8 threads
#                                                # against its console form, under Xvfb
#     bash scripts/bench.sh capture [ROUNDS [MB]] # bulk throughput with the server's capture
#                                                # on and off, in the default and the shared
#                                                # channel, interleaved in one run
# Exit status: 0 when every figure was measured (and the trace viewer's verdict passed).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
which=all
case "${1:-}" in
channel | sockets | lookups | slow-lookups | modes | patterns | capacity | scaling | viewer | capture)
  which="$1"
  shift
  ;;
"") ;;
*)
  echo "usage: bash scripts/bench.sh [channel|sockets|lookups|slow-lookups|modes|patterns|capacity|scaling|viewer|capture [ARGS...]]" >&2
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
# Every figure in each mode: the plain sleeps, FASTWAIT=1, and the shared channel
# (CHANNEL=shared). The library reads .\IPC.INI from the current folder, where the server it
# starts also writes its ZEM.log.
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
# The echo peer runs outside Wine: its work then adds nothing to the wine server that the
# measured side (the client, through either library) shares. Sets peer_pid and port. Any
# arguments are a command that runs it (taskset -c CPUS).
start_peer() {
  peer_out="$(mktemp)"
  "$@" python3 "$ROOT/bench/native_peer.py" --lifetime 3600 >"$peer_out" </dev/null &
  peer_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$peer_out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || echo "bench.sh: the echo peer did not start" >&2
}
stop_peer() {
  kill "$peer_pid" 2>/dev/null || true
  wait "$peer_pid" 2>/dev/null || true
  rm -f "$peer_out"
}
mode_folder() {
  local work="$BUILD/bench-$1"
  mkdir -p "$work"
  case "$1" in
  fastwait) printf '[WSOCK32]\r\nFASTWAIT=1\r\n' >"$work/IPC.INI" ;;
  shared) printf '[WSOCK32]\r\nCHANNEL=shared\r\n' >"$work/IPC.INI" ;;
  *) rm -f "$work/IPC.INI" ;;
  esac
  echo "$work"
}
# The modes side by side, then the Wine server's requests per forwarded call in each
# (count_requests.sh: each on a private prefix of its own) and the shared channel's target.
modes() {
  local rc=0 folders=() mode
  for mode in sleep fastwait shared; do
    folders+=("$mode=$(winepath -w "$(mode_folder "$mode")")")
  done
  start_peer
  if [ -z "$port" ]; then
    return 1
  fi
  cd "$BUILD"
  bash "$here/run.sh" "$BIN/bench_modes.exe" --peer-port "$port" "$@" "${folders[@]}" || rc=$?
  stop_peer
  echo
  local requests=""
  for mode in sleep fastwait shared; do
    local flag="" out
    [ "$mode" = sleep ] || flag="--$mode"
    out="$(bash "$here/count_requests.sh" $flag)" || rc=1
    echo "requests to the Wine server, $mode: $out"
    [ "$mode" = shared ] && requests="$(echo "$out" | sed -n 's/^wine server requests per forwarded call: \([0-9.]*\)$/\1/p')"
  done
  if [ -n "$requests" ]; then
    if awk -v n="$requests" 'BEGIN { exit !(n <= 6) }'; then
      echo "verdict shared requests to the Wine server per call = $requests <= 6: PASS"
    else
      echo "verdict shared requests to the Wine server per call = $requests <= 6: FAIL"
    fi
  fi
  return "$rc"
}
# What real programs repeat, through the shared channel beside Wine's own library, on every
# processor and then on two (the program, the server it starts and the peer pinned).
patterns() {
  local rc=0 folder cpus pin
  folder="shared=$(winepath -w "$(mode_folder shared)")"
  cd "$BUILD"
  for cpus in all 0,1; do
    echo "processors: $cpus"
    pin=()
    [ "$cpus" = all ] || pin=(taskset -c "$cpus")
    start_peer "${pin[@]}"
    [ -n "$port" ] || return 1
    "${pin[@]}" bash "$here/run.sh" "$BIN/bench_modes.exe" --patterns --peer-port "$port" "$@" \
      "$folder" || rc=1
    stop_peer
  done
  return "$rc"
}
# How the shared channel's forwarded calls grow with threads: every busy thread keeps its
# worker looking too, so each takes two processors; on fewer, the pairs take turns.
scaling() {
  local rc=0 cpus
  cd "$(mode_folder shared)"
  for cpus in all 0,1 0; do
    echo "processors: $cpus"
    if [ "$cpus" = all ]; then
      bash "$here/run.sh" "$BIN/bench_modes.exe" --call-scaling 1 2 4 8 1 2 4 8 || rc=1
    else
      taskset -c "$cpus" bash "$here/run.sh" "$BIN/bench_modes.exe" --call-scaling 1 8 1 8 || rc=1
    fi
  done
  return "$rc"
}
# The trace viewer's two forms on a real X display (scripts/x11-up.sh), with a prefix and
# wineserver of their own that end with the subshell.
viewer() {
  (
    . "$here/x11-up.sh"
    if [ "$X11_UP" != 1 ]; then
      echo "trace viewer: not measured ($X11_WHY)"
      exit 1
    fi
    cd "$BIN"
    out="$(mktemp)"
    rc=0
    timeout 600 wine "$BIN/bench_viewer.exe" "$@" </dev/null >"$out" 2>&1 || rc=$?
    cat "$out"
    rm -f "$out"
    exit "$rc"
  )
}
# The capture's cost: bulk transfers (capture_client bulk: 64 KB sends to the echo peer's
# sink) through one running server, with its capture off and on (--capture, --capture-stop),
# in the default channel and the shared one, all in turn within each round; the verdict is
# over each channel's median ratio of on to off, taken within the rounds.
capture_bench() {
  local rounds="${1:-7}" mb="${2:-64}" rc=0 server_dir out ratio
  server_dir="$(mode_folder capture)"
  start_peer
  [ -n "$port" ] || return 1
  (cd "$server_dir" && wine "$BIN/ZEM.exe" </dev/null >/dev/null 2>&1 &)
  for _ in $(seq 200); do
    wine "$BIN/ZEM.exe" --status </dev/null >/dev/null 2>&1 && break
    sleep 0.05
  done
  declare -A ratios
  local channel capture figure off round
  for round in $(seq "$rounds"); do
    for channel in default shared; do
      local folder
      folder="$(mode_folder "$([ "$channel" = shared ] && echo shared || echo sleep)")"
      for capture in off on; do
        if [ "$capture" = on ]; then
          rm -f "$server_dir"/bulk.pcapng*
          wine "$BIN/ZEM.exe" --capture "$(winepath -w "$server_dir/bulk.pcapng")" \
            </dev/null >/dev/null 2>&1 || { echo "capture: --capture failed"; rc=1; }
        fi
        # Wine programs' output goes to files, never to a pipe.
        (cd "$folder" && wine "$BIN/capture_client.exe" bulk "$port" "$mb" \
          </dev/null >"$server_dir/bulk.out" 2>/dev/null)
        out="$(tr -d '\r' <"$server_dir/bulk.out")"
        figure="$(echo "$out" | sed -n 's/^bulk MB\/s \([0-9.]*\)$/\1/p')"
        if [ -z "$figure" ]; then
          echo "capture: round $round $channel capture $capture: no figure ($out)"
          rc=1
          figure=0
        fi
        local drops=""
        if [ "$capture" = on ]; then
          wine "$BIN/ZEM.exe" --status </dev/null >"$server_dir/status.out" 2>/dev/null
          drops="$(tr -d '\r' <"$server_dir/status.out" | sed -n 's/^capture_drops=//p')"
          wine "$BIN/ZEM.exe" --capture-stop </dev/null >/dev/null 2>&1
          ratio="$(awk -v a="$figure" -v b="$off" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
          ratios[$channel]+="$ratio "
          echo "round $round $channel: capture off $off MB/s, on $figure MB/s (ratio $ratio, $(stat -c %s "$server_dir/bulk.pcapng" 2>/dev/null || echo 0) bytes written, ${drops:-?} dropped)"
        else
          off="$figure"
        fi
      done
    done
  done
  wine "$BIN/ZEM.exe" --stop </dev/null >/dev/null 2>&1
  stop_peer
  rm -f "$server_dir"/bulk.pcapng*
  for channel in default shared; do
    local median
    median="$(echo "${ratios[$channel]}" | tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
    if awk -v m="$median" 'BEGIN { exit !(m >= 0.8) }'; then
      echo "verdict capture $channel channel: median bulk throughput on/off = $median >= 0.8: PASS"
    else
      echo "verdict capture $channel channel: median bulk throughput on/off = $median >= 0.8: FAIL"
      rc=1
    fi
  done
  return "$rc"
}
status=0
if [ "$which" = viewer ]; then
  viewer "$@"
  exit $?
fi
if [ "$which" = capture ]; then
  capture_bench "$@"
  exit $?
fi
if [ "$which" = patterns ]; then
  patterns "$@"
  exit $?
fi
if [ "$which" = scaling ]; then
  scaling
  exit $?
fi
if [ "$which" = modes ]; then
  modes "$@"
  exit $?
fi
for mode in sleep fastwait shared; do
  cd "$(mode_folder "$mode")"
  echo "==== mode: $mode ===="
  if [ "$which" = all ] || [ "$which" = channel ]; then
    bash "$here/run.sh" "$BIN/bench_channel.exe" "$@" || status=$?
  fi
  if [ "$which" = all ]; then
    echo
  fi
  if [ "$which" = all ] || [ "$which" = sockets ]; then
    start_peer
    if [ -z "$port" ]; then
      status=1
    else
      bash "$here/run.sh" "$BIN/bench_sockets.exe" --peer-port "$port" "$@" ||
        { s=$?; [ "$status" != 0 ] || status=$s; }
    fi
    stop_peer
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
if [ "$which" = all ]; then
  echo "==== the modes side by side ===="
  modes || { s=$?; [ "$status" != 0 ] || status=$s; }
  echo
  echo "==== the trace viewer ===="
  viewer || { s=$?; [ "$status" != 0 ] || status=$s; }
fi
exit "$status"
