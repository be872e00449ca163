# Sourced by the other scripts: where things live and the Wine settings of a headless run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BIN="$BUILD/bin"
export WINEPREFIX="${WINEPREFIX:-$BUILD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win32
# Our wsock32.dll beside a program replaces Wine's built-in one.
export WINEDLLOVERRIDES="wsock32=n,b;mscoree=;mshtml="
