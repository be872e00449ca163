# Sourced after env.sh: a real X display (Xvfb) and a Wine prefix that draws on it, for the
# window tests and the pictures of the windows. The prefix is a light one beside the
# build's headless prefix (its registry without the null graphics driver, the same Windows
# folder), with a wineserver of its own; both end with the sourcing shell.
# Sets X11_UP=1 and DISPLAY when the display runs, else X11_UP=0 and X11_WHY.
. "$(dirname "${BASH_SOURCE[0]}")/light-prefix.sh"
X11_UP=0
X11_WHY=""
x11_pid=""
x11_down() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$x11_pid" ]; then
    kill "$x11_pid" 2>/dev/null || true
    wait "$x11_pid" 2>/dev/null || true
  fi
}
x11_prefix() {
  local light="$BUILD/wineprefix-x11"
  if [ -f "$light/.zem-x11-ready" ]; then
    export WINEPREFIX="$light"
    return 0
  fi
  rm -rf "$light"
  light_prefix "$light"
  # Without the null driver Wine takes the X display of DISPLAY.
  sed -i '/^"Graphics"="null"/d' "$WINEPREFIX/user.reg"
  touch "$WINEPREFIX/.zem-x11-ready"
}
x11_start() {
  if ! command -v Xvfb >/dev/null; then
    X11_WHY="no Xvfb on this machine (scripts/install.sh installs it)"
    return 1
  fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    x11_pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$x11_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$x11_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
    kill "$x11_pid" 2>/dev/null || true
    wait "$x11_pid" 2>/dev/null || true
    x11_pid=""
  done
  X11_WHY="Xvfb could not start a display"
  return 1
}
if x11_start; then
  x11_prefix
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine cmd /c exit </dev/null >/dev/null 2>&1
  X11_UP=1
fi
trap x11_down EXIT
