#!/usr/bin/env bash
# Builds and runs the channel benchmark through our library and the real server under the
# headless prefix, and prints its figures: bash scripts/bench.sh [--count N] [--trace-calls N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install.sh"
bash "$here/build.sh" >/dev/null
bash "$here/prefix.sh"
. "$here/env.sh"
# The server the library starts writes its ZEM.log in the current folder.
cd "$BUILD"
exec bash "$here/run.sh" "$BIN/bench_channel.exe" "$@"
