#!/usr/bin/env bash
# Writes the Windows package after a build: dist/zem-sockets-VERSION-win32.zip with
# wsock32.dll, zem_util.dll, ZEM.exe, trace_viewer.exe, switch_client.h, an example IPC.INI
# and a short guide (the layout `cmake --install` gives). VERSION is the project's one
# version number (CMakeLists.txt). Prints the zip's path.
#     bash scripts/package.sh            (after bash scripts/build.sh)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
if [ ! -f "$BUILD/CMakeCache.txt" ] || [ ! -f "$BIN/wsock32.dll" ]; then
  echo "package.sh: no build in $BUILD: run bash scripts/build.sh first" >&2
  exit 2
fi
version="$(sed -n 's/^#define ZEM_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/zem_version.h")"
name="zem-sockets-$version-win32"
dist="${ZEM_DIST:-$ROOT/dist}"
rm -rf "$dist/$name" "$dist/$name.zip"
mkdir -p "$dist"
cmake --install "$BUILD" --prefix "$dist/$name" >/dev/null
# Windows lines in the texts a Windows user opens.
for text in IPC.INI README.txt; do
  sed -i 's/\r*$/\r/' "$dist/$name/$text"
done
(cd "$dist" && python3 -m zipfile -c "$name.zip" "$name")
echo "$dist/$name.zip"
