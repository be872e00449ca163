#!/usr/bin/env bash
# Configures and builds everything into $BUILD (default ./build).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
# Release: without debug info the static test programs load several times faster under Wine.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
