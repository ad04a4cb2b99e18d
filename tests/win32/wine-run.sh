#!/bin/sh
# Runs a cross-built Windows program under 32-bit Wine, headless and quiet
# (CMAKE_CROSSCOMPILING_EMULATOR of the mingw builds). The prefix is
# $WINEPREFIX, else the one scripts/test-windows.sh makes in
# build-win32-sim/wineprefix, looked up from the program's folder.
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd)
  while [ -n "$dir" ] && [ "$dir" != / ]; do
    for candidate in "$dir/wineprefix" "$dir/build-win32-sim/wineprefix"; do
      if [ -f "$candidate/system.reg" ]; then
        WINEPREFIX=$candidate
        break 2
      fi
    done
    dir=$(dirname "$dir")
  done
  WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quelltap-wine32}
fi
export WINEPREFIX
unset DISPLAY
exec wine "$@"
