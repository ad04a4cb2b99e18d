#!/bin/bash
# Builds the 32-bit Windows configurations with mingw-w64 and runs their tests
# under Wine:
#   build-win32-sim/     win32 + sim: the module suites (GoogleTest) under Wine
#   build-win32-vendor/  win32 + vendor: quelltap.dll, quelltap.exe, the fake
#                        chip libraries and the application tests (MinGW- and
#                        MSVC-linked), then the release kit of
#                        scripts/package-windows, checked as its user gets it
# On a fresh Debian 12 (as root) it first installs what it needs. Exits
# non-zero when a build or a test fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

# ---- Packages ----------------------------------------------------------------
need=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need+=(wine32:i386)
fi
for package in cmake ninja-build dpkg-dev googletest g++-mingw-w64-i686 wine wine32:i386 \
               clang lld llvm; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "test-windows: missing packages (${need[*]}); run as root" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    $(printf '%s\n' "${need[@]}" | sort -u) >/dev/null
fi

# ---- libgsm for the target ------------------------------------------------------
sim_dir=$root/build-win32-sim
vendor_dir=$root/build-win32-vendor
mkdir -p "$sim_dir" "$vendor_dir"
scripts/build-libgsm-mingw.sh "$sim_dir"
gsm_prefix=$sim_dir/gsm-prefix

# ---- Wine: a 32-bit headless prefix, warmed up before cmake runs it -------------
export WINEARCH=win32
export WINEPREFIX=$sim_dir/wineprefix
export WINEDEBUG=-all
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
  wineserver -w
fi
# wineserver and winedevice.exe must not inherit cmake's or ctest's pipes.
wineserver -p 2>/dev/null || true  # already running: fine
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

# ---- Build and test ---------------------------------------------------------------
. "$root/scripts/build-steps.sh"
configure() {  # dir chips
  configure_step test-windows "$1" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DQUELLTAP_OS=win32 -DQUELLTAP_CHIPS="$2" -DQUELLTAP_WERROR=ON -DQUELLTAP_BENCH=OFF \
    -DQUELLTAP_GSM_PREFIX="$gsm_prefix"
}

status=0
configure "$sim_dir" sim
build_step test-windows "$sim_dir" -- -j"$jobs"
configure "$vendor_dir" vendor
build_step test-windows "$vendor_dir" -- -j"$jobs"

(cd "$sim_dir" && ctest -j"$jobs" --output-on-failure --timeout 300) || status=1
(cd "$vendor_dir" && ctest -j"$jobs" --output-on-failure --timeout 300) || status=1

# ---- The release kit ------------------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$vendor_dir/CMakeCache.txt")
if kit=$(scripts/package-windows "$vendor_dir" "$vendor_dir/kit"); then
  tests/win32/check_kit.sh "$kit" "$version" "$vendor_dir/tests/win32/CH375DLL.DLL" || status=1
else
  echo "test-windows: scripts/package-windows failed" >&2
  status=1
fi

# ---- The DLL builds without GoogleTest and without Wine: the suites are left out -------
for missing in googletest wine; do
  dir=$root/build-win32-no-$missing
  args=(-DQUELLTAP_GTEST_SOURCE_DIR=/nonexistent)
  [ $missing = wine ] && args=(-DQUELLTAP_WINE=/nonexistent/wine -DCMAKE_CROSSCOMPILING_EMULATOR=)
  rm -rf "$dir"
  if ! out=$(cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
               -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DQUELLTAP_OS=win32 \
               -DQUELLTAP_CHIPS=vendor -DQUELLTAP_GSM_PREFIX="$gsm_prefix" "${args[@]}" 2>&1) ||
     ! grep -q "QUELLTAP_TESTS off" <<<"$out" || grep -q "win32_app_test" "$dir/build.ninja"; then
    echo "test-windows: the DLL build without $missing does not leave the tests out:" >&2
    echo "$out" >&2
    status=1
  elif [ $missing = googletest ] && ! ninja -C "$dir" -j"$jobs" quelltap quelltap_cmd >&2; then
    echo "test-windows: the DLL does not build without googletest" >&2
    status=1
  fi
  rm -rf "$dir"
done
exit $status
