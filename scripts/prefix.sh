#!/usr/bin/env bash
# Prepares a headless 32-bit Wine prefix under the build folder (idempotent).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
stamp="$WINEPREFIX/.zem-prefix-ready"
if [ ! -f "$stamp" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  # No display: Wine's null graphics driver still gives hidden windows and messages.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  # A crashing process exits with status 1 instead of hanging in the debugger.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d nodebugger.exe /f </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$stamp"
fi
# The heaps of the record-lifetime test and of the in-process dispatch fuzzer check freed
# blocks (filled, then verified on reuse and by HeapValidate), so a write into a freed
# record is seen, not silently survived.
for program in wsock32_record_lifetime_test.exe zem_dispatch_fuzz.exe; do
  heapcheck="$WINEPREFIX/.zem-heapcheck-$program"
  if [ ! -f "$heapcheck" ]; then
    wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\$program" \
      /v GlobalFlag /t REG_DWORD /d 0x70 /f </dev/null >/dev/null 2>&1
    touch "$heapcheck"
  fi
done
# The library logs to c:\progra~1\extra; Wine's short name for Program Files differs.
pf="$WINEPREFIX/drive_c/Program Files"
mkdir -p "$pf/extra"
[ -e "$WINEPREFIX/drive_c/progra~1" ] || ln -s "Program Files" "$WINEPREFIX/drive_c/progra~1"
