#!/usr/bin/env bash
# The Windows package as a user meets it: scripts/package.sh writes the zip, which is
# unpacked into a new folder beside a Winsock program (wsa_info.exe), and the program is run
# from there under Wine: its every step must pass through the package's library and server.
#     bash tests/scripts/package_test.sh BIN_FOLDER
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$1"
export BUILD="$(cd "$bin/.." && pwd)"
. "$root/scripts/env.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/zem-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

zip="$(ZEM_DIST="$work/dist" bash "$root/scripts/package.sh")" || fail "package.sh failed"
version="$(sed -n 's/^#define ZEM_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/zem_version.h")"
[ "$(basename "$zip")" = "zem-sockets-$version-win32.zip" ] || fail "the zip is named $zip"
mkdir "$work/app"
(cd "$work/app" && python3 -m zipfile -e "$zip" .) || fail "the zip does not unpack"
folder="$work/app/zem-sockets-$version-win32"
for part in wsock32.dll zem_util.dll ZEM.exe trace_viewer.exe switch_client.h IPC.INI README.txt; do
  [ -f "$folder/$part" ] || fail "the package lacks $part"
done
cp "$bin/wsa_info.exe" "$folder/"
# Output to a file: the server the program starts inherits it.
(cd "$folder" && WINEDLLOVERRIDES="wsock32=n" timeout 120 wine wsa_info.exe \
  </dev/null >"$work/out.txt" 2>&1)
status=$?
[ "$status" = 0 ] || fail "wsa_info.exe ended with $status"
grep -q "wsa_info: 6 of 6 steps behaved" "$work/out.txt" || fail "wsa_info: $(tail -3 "$work/out.txt")"
# The server the program started is the package's.
wine "$folder/ZEM.exe" --stop </dev/null >/dev/null 2>&1 || fail "the package's server did not stop"
[ "$failures" = 0 ] && echo "package: unpacked beside a program, which ran through it"
exit "$failures"
