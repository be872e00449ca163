#!/usr/bin/env bash
# A real multicast exchange on the loopback interface by a program that uses the Windows
# Sockets 1.1 option numbers (winsock.h's), through the library and the server: it joins a
# group, a datagram sent to the group arrives, and after it leaves one no longer does; then
# datagrams to a Unix peer show the TTLs it set (IP_TTL, IP_MULTICAST_TTL) in their headers.
#     bash tests/scripts/multicast_test.sh BIN_FOLDER
#
# As root it runs in a private network namespace whose loopback interface carries multicast;
# otherwise where the machine's loopback interface already does, and else it is skipped
# (status 77). ZEM_MULTICAST_NETNS=no keeps it out of a namespace even as root.
#
# Wine creates sockets in its wineserver, so the namespace needs a wineserver of its own,
# and that needs a prefix of its own: a light one beside the build's, sharing its Windows
# folder.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$(cd "$1" && pwd)"
export BUILD="$(cd "$bin/.." && pwd)"
. "$root/scripts/env.sh"
peer_py="$here/multicast_peer.py"

if [ "${ZEM_MULTICAST_NETNS:-}" = inside ]; then
  if ! { ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo; }; then
    echo "FAIL: the private network namespace's loopback interface cannot carry multicast"
    exit 1
  fi
  echo "in a private network namespace, multicast routed on lo"
elif [ "${ZEM_MULTICAST_NETNS:-}" != no ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null &&
  unshare -n true 2>/dev/null; then
  ZEM_MULTICAST_NETNS=inside exec unshare -n bash "${BASH_SOURCE[0]}" "$@"
elif python3 "$peer_py" probe --group 239.255.0.201 --lifetime 5 2>&1; then
  echo "in the machine's network: its loopback interface carries multicast"
else
  echo "SKIP: the loopback interface carries no multicast here, and no private network" \
    "namespace can give it a route (that needs root, unshare and ip)"
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zem-multicast.XXXXXX")"
peer=""
cleanup() {
  if [ -n "$peer" ]; then
    kill "$peer" 2>/dev/null
    wait "$peer" 2>/dev/null
  fi
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

. "$here/../../scripts/light-prefix.sh"
light_prefix "$work/prefix"
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

# Groups of this run only, should other runs share the network.
group="239.255.$(($$ % 200 + 1)).$((RANDOM % 250 + 1))"
peer_group="239.255.$(($$ % 200 + 1)).$((RANDOM % 250 + 1))"
[ "$peer_group" = "$group" ] && peer_group="239.254.0.1"

python3 "$peer_py" peer --group "$peer_group" --port-file "$work/port" --log "$work/peer.log" \
  --count 2 --lifetime 120 </dev/null >"$work/peer.out" 2>&1 &
peer=$!
for _ in $(seq 200); do
  [ -s "$work/port" ] && break
  kill -0 "$peer" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/port" ]; then
  echo "FAIL: the multicast peer did not start:"
  cat "$work/peer.out"
  exit 1
fi
peer_port="$(cat "$work/port")"

# The output to a file: the server the library launches inherits it.
cd "$work"
timeout 120 wine "$bin/e2e_client.exe" multicast "$group" "$peer_group" "$peer_port" \
  </dev/null >"$work/client.out" 2>&1
status=$?
wine "$bin/ZEM.exe" --stop </dev/null >/dev/null 2>&1
# The peer ends once both of its datagrams are in.
for _ in $(seq 200); do
  kill -0 "$peer" 2>/dev/null || break
  sleep 0.05
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[ "$status" = 0 ] || fail "e2e_client multicast ended with $status"
tr -d '\r' <"$work/client.out" >"$work/client.txt"
cat >"$work/expected.txt" <<'EOF'
join: 0
multicast interface: 0, reads 127.0.0.1
multicast loop 1: 0, reads 1 4
multicast ttl 5: 0, reads 5 4
ttl 33: 0, reads 33 4
sent one: 3
received one from 127.0.0.1
drop: 0
sent two: 3
sent marker: 6
received marker from 127.0.0.1
sent to the peer's group: 5
sent to the peer: 7
closesocket 0 0
cleanup 0
EOF
diff -u "$work/expected.txt" "$work/client.txt" || fail "the program saw otherwise (above)"
printf 'group ttl 5\nunicast ttl 33\n' >"$work/peer.expected"
diff -u "$work/peer.expected" "$work/peer.log" || fail "the peer saw otherwise (above)"

if [ "$failures" = 0 ]; then
  echo "multicast: joined, received, left, and the TTLs set are the ones on the wire"
elif [ -f "$work/ZEM.log" ]; then
  echo "---- ZEM.log ----"
  cat "$work/ZEM.log"
fi
exit "$failures"
