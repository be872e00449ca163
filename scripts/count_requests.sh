#!/usr/bin/env bash
# Counts the requests that Wine's server handles for one forwarded call, by type: runs
# bench_channel.exe --calls-only with N and with N + 1000 calls, each on a wineserver of a
# private prefix started with its request trace (-d2), and prints the difference per call.
#     bash scripts/count_requests.sh [N]      (default 200)
# Each request is one line of the trace; the difference cancels start-up and clean-up.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/env.sh"
base="${1:-200}"
prefix="$BUILD/count-prefix"
WINEPREFIX="$prefix" bash "$here/prefix.sh" >/dev/null
work="$(mktemp -d)"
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
python3 - "$work/small.txt" "$work/large.txt" <<'PY'
import collections, re, sys
def counts(path):
    c = collections.Counter()
    # A request is traced twice, as it is made and as it returns ("name() = status").
    shape = re.compile(r"^[0-9a-f]{4}: ([a-z_]+)\(")
    with open(path, errors="replace") as f:
        for line in f:
            m = shape.match(line)
            if m and ") = " not in line:
                c[m.group(1)] += 1
    return c
small, large = counts(sys.argv[1]), counts(sys.argv[2])
diff = {k: (large[k] - small[k]) / 1000.0 for k in set(small) | set(large)}
total = sum(diff.values())
print("wine server requests per forwarded call: %.1f" % total)
for name, n in sorted(diff.items(), key=lambda kv: -kv[1]):
    if n >= 0.05:
        print("  %-24s %5.1f" % (name, n))
PY
rm -rf "$work"
