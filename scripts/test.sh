#!/usr/bin/env bash
# Installs what is missing, builds, prepares the headless prefix and runs every test.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
bash "$here/install.sh"
bash "$here/build.sh"
bash "$here/prefix.sh"
. "$here/env.sh"
. "$here/wine-up.sh"
cd "$BUILD"
ctest --output-on-failure --timeout 300 -j"${ZEM_TEST_JOBS:-4}" "$@"
