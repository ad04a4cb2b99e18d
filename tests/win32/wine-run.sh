#!/bin/sh
# Runs a cross-built Windows program under 32-bit Wine, headless and quiet
# (CMAKE_CROSSCOMPILING_EMULATOR of the mingw builds). scripts/test-windows.sh
# sets WINEPREFIX to a prefix inside the build directory and prepares it.
export WINEARCH=win32
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quelltap-wine32}"
export WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY
exec wine "$@"
