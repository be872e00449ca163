#!/usr/bin/env bash
# The soak run: sustained load through the library and the real server, in each mode, with
# every byte compared and no answer allowed to take 10 s. After a build:
#     bash scripts/soak.sh [--connections N] [--modes "default fastwait shared builtin"]
#                          [--cores "all two"] [--pair P,Q] [--runs K]
# Each mode (builtin: Wine's own library, for comparison) runs three jobs of N connections:
#   thread  soak.exe thread-server (blocking accept, a thread per connection, one send of
#           up to 1 MiB), driven from Linux by tests/soak/http_driver.py as curl would be;
#   select  soak.exe select-server, with soak.exe echo making short connections (4 threads,
#           blocking reads and writes);
#   load    20 processes x 4 threads of soak.exe echo against a Linux echo peer, all through
#           one server.
# "two" pins everything, the Wine server included, to processors 0 and 1 (--pair names two
# others, so that runs pinned to different pairs can go side by side). Prints a line per
# job and a table of connections per second; exit status 1 when any job failed.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/env.sh"

connections=20000
modes="default fastwait shared"
cores="all two"
runs=1
pair=0,1
while [ $# -gt 0 ]; do
  case "$1" in
  --connections) connections="$2"; shift 2 ;;
  --modes) modes="$2"; shift 2 ;;
  --cores) cores="$2"; shift 2 ;;
  --runs) runs="$2"; shift 2 ;;
  --pair) pair="$2"; shift 2 ;;
  --inner) inner=1; shift ;;
  *) echo "usage: bash scripts/soak.sh [--connections N] [--modes M] [--cores C] [--pair P,Q] [--runs K]" >&2; exit 2 ;;
  esac
done
for part in soak.exe wsock32.dll zem_util.dll ZEM.exe; do
  [ -f "$BIN/$part" ] || { echo "soak.sh: $BIN/$part is missing: build first" >&2; exit 2; }
done
[ -f "$WINEPREFIX/.zem-prefix-ready" ] || bash "$here/prefix.sh"

# The load job: processes x threads; each thread's share of the connections.
load_processes=20
load_threads=4

work="$(mktemp -d "${TMPDIR:-/tmp}/zem-soak.XXXXXX")"
cleanup() {
  # Only jobs this shell still knows: a process id kept in a list may long since be another
  # program's (ids wrap at 32768 here), another prefix's wineserver among them.
  local job
  for job in $(jobs -p); do kill "$job" 2>/dev/null; done
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

. "$here/light-prefix.sh"
light_prefix "$work/prefix"

wait_port() { # FILE PID: the port once FILE exists, or nothing when PID ended first
  for _ in $(seq 600); do
    [ -s "$1" ] && { tr -d '\r\n' <"$1"; return 0; }
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The folder of a mode: the programs and its IPC.INI.
mode_folder() {
  local mode="$1" folder="$work/$1"
  mkdir -p "$folder"
  cp "$BIN/soak.exe" "$folder/"
  if [ "$mode" != builtin ]; then
    cp "$BIN/wsock32.dll" "$BIN/zem_util.dll" "$BIN/ZEM.exe" "$folder/"
    {
      echo "[WSOCK32]"
      echo "TRACE=F"
      [ "$mode" = fastwait ] && echo "FASTWAIT=1"
      [ "$mode" = shared ] && echo "CHANNEL=shared"
    } | sed 's/$/\r/' >"$folder/IPC.INI"
  fi
  echo "$folder"
}

# Seconds with a fraction.
now() { date +%s.%N; }
rate() { python3 -c "import sys; n, s = int(sys.argv[1]), float(sys.argv[2]); print(f'{n / s:.1f}')" "$@"; }

failed=0
results=()

job_thread() { # FOLDER LOG
  local folder="$1" log="$2" port server status
  rm -f "$folder/port"
  (cd "$folder" && exec wine soak.exe thread-server port </dev/null >"$log.server" 2>&1) &
  server=$!
  port="$(wait_port "$folder/port" "$server")" || { echo "thread-server did not start" >"$log"; return 1; }
  python3 "$ROOT/tests/soak/http_driver.py" --port "$port" --connections "$connections" >"$log" 2>&1
  status=$?
  # The driver's GET /quit ends it; a stalled one is ended here.
  timeout 20 tail --pid="$server" -f /dev/null || kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  return $status
}

job_select() { # FOLDER LOG
  local folder="$1" log="$2" port server status threads=4
  rm -f "$folder/port"
  (cd "$folder" && exec wine soak.exe select-server port </dev/null >"$log.server" 2>&1) &
  server=$!
  port="$(wait_port "$folder/port" "$server")" || { echo "select-server did not start" >"$log"; return 1; }
  local started
  started="$(now)"
  (cd "$folder" && exec wine soak.exe echo "$port" "$threads" $(((connections + threads - 1) / threads)) 1000 \
    </dev/null >"$log" 2>&1)
  status=$?
  echo "elapsed $(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$started" "$(now)")" >>"$log"
  python3 -c "import socket, sys; s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 5); s.sendall(b'quit')" "$port" 2>/dev/null
  timeout 20 tail --pid="$server" -f /dev/null || kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  return $status
}

job_load() { # FOLDER LOG
  local folder="$1" log="$2" peer port status=0 started each
  rm -f "$folder/peer-port"
  python3 "$ROOT/tests/e2e/echo_peer.py" --port-file "$folder/peer-port" --log /dev/null \
    --lifetime 3600 </dev/null >"$log.peer" 2>&1 &
  peer=$!
  port="$(wait_port "$folder/peer-port" "$peer")" || { echo "echo peer did not start" >"$log"; return 1; }
  each=$(((connections + load_processes * load_threads - 1) / (load_processes * load_threads)))
  started="$(now)"
  local clients=()
  for i in $(seq "$load_processes"); do
    (cd "$folder" && exec wine soak.exe echo "$port" "$load_threads" "$each" 4096 \
      </dev/null >"$log.$i" 2>&1) &
    clients+=($!)
  done
  for c in "${clients[@]}"; do wait "$c" || status=1; done
  local elapsed
  elapsed="$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$started" "$(now)")"
  cat "$log".[0-9]* | grep -v '^echo ok' >"$log"
  local total
  total="$(cat "$log".[0-9]* | tr -d '\r' | awk '/^echo (ok|short)/ { n += $3 } END { print n + 0 }')"
  echo "echo ${total} elapsed ${elapsed}" >>"$log"
  kill "$peer" 2>/dev/null
  wait "$peer" 2>/dev/null
  return $status
}

run_mode() { # MODE CORES RUN
  local mode="$1" where="$2" run="$3" folder log
  folder="$(mode_folder "$mode")"
  local overrides="wsock32=n,b;mscoree=;mshtml="
  [ "$mode" = builtin ] && overrides="wsock32=b;mscoree=;mshtml="
  export WINEDLLOVERRIDES="$overrides"
  local zem=""
  if [ "$mode" != builtin ]; then
    # Started here with its output off our pipes; the programs' library finds it.
    (cd "$folder" && exec wine ZEM.exe </dev/null >/dev/null 2>&1) &
    zem=$!
    for _ in $(seq 100); do
      wine "$folder/ZEM.exe" --status </dev/null >/dev/null 2>&1 && break
      sleep 0.1
    done
  fi
  for job in thread select load; do
    log="$work/$mode-$where-$run-$job.log"
    local started status n s
    started="$(now)"
    "job_$job" "$folder" "$log"
    status=$?
    case "$job" in
    thread) n="$(awk '/^http ok/ { print $3 }' "$log")" ;;
    select) n="$(tr -d '\r' <"$log" | awk '/^echo ok/ { print $3 }')" ;;
    load) n="$(tr -d '\r' <"$log" | awk '/^echo [0-9]/ { print $2 }')" ;;
    esac
    s="$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$started" "$(now)")"
    n="${n:-0}"
    if [ $status -ne 0 ] || [ "$n" -lt "$connections" ]; then
      failed=1
      echo "FAIL $mode $where run $run $job: $(head -c 600 "$log" | tr '\n' ' ')"
      [ -f "$log.server" ] && echo "  server said: $(head -c 400 "$log.server" | tr '\n' ' ')"
    else
      echo "ok   $mode $where run $run $job: $n connections in $(printf %.1f "$s") s ($(rate "$n" "$s")/s)"
    fi
    results+=("$where $mode $job $(rate "$n" "$s")")
  done
  if [ -n "$zem" ]; then
    wine "$folder/ZEM.exe" --stop </dev/null >/dev/null 2>&1
    # Not "wineserver -w": the prefix's wineserver is persistent and never ends by itself.
    timeout 20 tail --pid="$zem" -f /dev/null || kill "$zem" 2>/dev/null
    wait "$zem" 2>/dev/null
  fi
}

for where in $cores; do
  pin=()
  [ "$where" = two ] && pin=(taskset -c "$pair")
  # Everything of the prefix runs pinned: a fresh wineserver inherits the affinity.
  wineserver -k 2>/dev/null
  "${pin[@]}" wineserver -p </dev/null >/dev/null 2>&1
  "${pin[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1
  for run in $(seq "$runs"); do
    for mode in $modes; do
      if [ ${#pin[@]} -gt 0 ]; then

        # This shell is pinned, so every process it starts from here is.
        taskset -pc "$pair" $$ >/dev/null
      else
        taskset -pc "0-$(($(nproc) - 1))" $$ >/dev/null
      fi
      run_mode "$mode" "$where" "$run"
    done
  done
  taskset -pc "0-$(($(nproc) - 1))" $$ >/dev/null
done

echo
echo "connections per second (${connections} a job):"
printf '%-5s %-9s %-7s %s\n' cores mode job "conn/s"
for r in "${results[@]}"; do printf '%-5s %-9s %-7s %s\n' $r; done
exit $failed
