#!/usr/bin/env bash
# Counts the requests that Wine's server handles for one forwarded call, by type: runs
# bench_channel.exe --calls-only with N and with N + 1000 calls, each on a wineserver of a
# private prefix started with its request trace (-d2), and prints the difference per call.
#     bash scripts/count_requests.sh [--fastwait | --shared] [N]      (default 200)
# Each request is one line of the trace; the difference cancels start-up and clean-up.
# With --fastwait the calls run with FASTWAIT=1 in their IPC.INI, with --shared with
# CHANNEL=shared (the shared slot).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/env.sh"
ini=""
case "${1:-}" in
--fastwait)
  ini='FASTWAIT=1'
  shift
  ;;
--shared)
  ini='CHANNEL=shared'
  shift
  ;;
esac
base="${1:-200}"
prefix="$BUILD/count-prefix"
WINEPREFIX="$prefix" bash "$here/prefix.sh" >/dev/null
work="$(mktemp -d)"
if [ -n "$ini" ]; then
  printf '[WSOCK32]\r\n%s\r\n' "$ini" >"$work/IPC.INI"
fi
count_run() {
  local calls="$1" trace="$2"
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -p -d2 2>"$trace" </dev/null &
  sleep 1
  (cd "$work" && WINEPREFIX="$prefix" wine "$BIN/bench_channel.exe" --calls-only "$calls" \
    </dev/null >/dev/null 2>&1) || true
  WINEPREFIX="$prefix" wine "$BIN/ZEM.exe" --stop </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  wait 2>/dev/null || true
}
count_run "$base" "$work/small.txt"
count_run "$((base + 1000))" "$work/large.txt"
python3 - "$work/small.txt" "$work/large.txt" "$base" <<'PY'
import collections, re, sys
# A request is traced twice, as it is made and as it returns ("name() = status").
shape = re.compile(r"^([0-9a-f]{4}): ([a-z_]+)\((.*)")
def role(c, calls):
    # Told apart by what each thread does once per call.
    # (Through the shared slot the call resets no event; its check of the worker window
    # stays.)
    if c["event_op:reset"] >= calls / 2 or (c["get_window_info"] >= calls / 2 and
                                            c["send_message"] < calls / 10):
        return "calling thread"
    if c["reply_message"] >= calls and c["send_message"] >= calls / 2:
        return "server worker"
    if c["event_op:set"] >= calls / 2 and c["send_message"] < calls / 10:
        return "library listener"
    return "other"
def counts(path, calls):
    threads = collections.defaultdict(collections.Counter)
    with open(path, errors="replace") as f:
        for line in f:
            m = shape.match(line)
            if m and ") = " not in line:
                c = threads[m.group(1)]
                c[m.group(2)] += 1
                if m.group(2) == "event_op":
                    c["event_op:reset" if "op=2" in m.group(3) else "event_op:set"] += 1
    roles = collections.defaultdict(collections.Counter)
    for c in threads.values():
        roles[role(c, calls)].update({k: v for k, v in c.items() if ":" not in k})
    return roles
base = int(sys.argv[3])
small, large = counts(sys.argv[1], base), counts(sys.argv[2], base + 1000)
def per_call(kind):
    s, l = small.get(kind, collections.Counter()), large.get(kind, collections.Counter())
    return {k: (l[k] - s[k]) / 1000.0 for k in set(s) | set(l)}
table = {kind: per_call(kind) for kind in set(small) | set(large)}
total = collections.Counter()
for kind in table:
    total.update(table[kind])
print("wine server requests per forwarded call: %.1f" % sum(total.values()))
for name, n in sorted(total.items(), key=lambda kv: -kv[1]):
    if n >= 0.05:
        print("  %-24s %5.1f" % (name, n))
for kind in ("calling thread", "server worker", "library listener", "other"):
    row = table.get(kind, {})
    shown = sorted(((k, n) for k, n in row.items() if n >= 0.05), key=lambda kv: -kv[1])
    if shown:
        print("%s: %.1f (%s)" % (kind, sum(row.values()),
                                 ", ".join("%s %.1f" % kv for kv in shown)))
PY
rm -rf "$work"
