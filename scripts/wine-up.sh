# Sourced: starts a persistent wineserver for $WINEPREFIX with its helpers' output off any
# pipe (a pipe left open by Wine's helpers would hang the caller), and stops it on exit.
wine_down() { wineserver -k >/dev/null 2>&1 || true; }
# A server already running for the prefix is used as it is.
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit </dev/null >/dev/null 2>&1
trap wine_down EXIT
