#!/usr/bin/env bash
# Takes the library as an application developer does: installs the build into
# a fresh prefix, checks what lands there, builds and runs consumer.c once
# through find_package and once through pkg-config, moves the tree and runs
# it again; with "packages", also builds the .tar.gz and .deb with CPack and
# runs the consumer against the unpacked .deb.
#   run.sh BUILD_DIR WORK_DIR VERSION sim|vendor C_COMPILER [packages]
set -euo pipefail
build=$1 work=$2 version=$3 chips=$4 cc=$5 packages=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "consumer: $*" >&2; exit 1; }

[ -n "${CONSUMER_KEEP:-}" ] || rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# ---- The installed tree ---------------------------------------------------------
check_tree() {  # prefix
  local p=$1 lib
  lib=$(dirname "$(find "$p" -name quelltap.pc -path '*/pkgconfig/*' | head -1)")/..
  [ -f "$p/include/quelltap/quelltap.h" ] || fail "no include/quelltap/quelltap.h in $p"
  [ -f "$lib/libquelltap.so.$version" ] || fail "no libquelltap.so.$version"
  [ -L "$lib/libquelltap.so.${version%%.*}" ] || fail "no soname link"
  [ -L "$lib/libquelltap.so" ] || fail "no development link libquelltap.so"
  readelf -d "$lib/libquelltap.so.$version" | grep -q "SONAME.*\[libquelltap.so.${version%%.*}\]" ||
    fail "soname is not libquelltap.so.${version%%.*}"
  [ -f "$lib/cmake/quelltap/quelltapConfig.cmake" ] || fail "no CMake package"
  [ -f "$p/share/doc/quelltap/windows.md" ] || fail "no docs"
  local sims
  sims=$(find "$p/include/quelltap" -name 'sim*.h' | wc -l)
  if [ "$chips" = sim ]; then
    [ "$sims" -gt 0 ] || fail "the simulated build installs no simulator headers"
  else
    [ "$sims" -eq 0 ] || fail "simulator headers installed with a hardware build"
  fi
  # Nothing of the source or build tree leaks into what is installed.
  if grep -rIl -e "$build" -e "$(cd "$here/../.." && pwd)/" "$p" --include='*.cmake' --include='*.pc' | grep -q .; then
    fail "installed package files name the build or source tree"
  fi
  local shown
  shown=$("$p/bin/quelltap" --version)
  [ "$shown" = "quelltap $version" ] || fail "quelltap --version says '$shown', not 'quelltap $version'"
}

# ---- The two ways of building against it -------------------------------------------
run_cmake_consumer() {  # prefix dir
  cmake -S "$here" -B "$2" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$1" \
    -DQUELLTAP_EXPECTED_VERSION="$version" >/dev/null
  cmake --build "$2" >/dev/null
  (cd "$2" && ./consumer) || fail "consumer built with find_package failed"
}

run_pkgconfig_consumer() {  # prefix dir
  local pcdir
  pcdir=$(dirname "$(find "$1" -name quelltap.pc | head -1)")
  mkdir -p "$2"
  export PKG_CONFIG_PATH=$pcdir
  [ "$(pkg-config --modversion quelltap)" = "$version" ] || fail "pkg-config gives another version"
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags quelltap) \
    "$here/consumer.c" -o "$2/consumer" $(pkg-config --libs quelltap) \
    -Wl,-rpath,"$(pkg-config --variable=libdir quelltap)"
  unset PKG_CONFIG_PATH
  (cd "$2" && ./consumer) || fail "consumer built with pkg-config failed"
}

check_tree "$prefix"
run_cmake_consumer "$prefix" "$work/by-cmake"
run_pkgconfig_consumer "$prefix" "$work/by-pkgconfig"

# A relocated tree still works: the package files find their prefix themselves.
mv "$prefix" "$work/moved"
check_tree "$work/moved"
run_cmake_consumer "$work/moved" "$work/by-cmake-moved"
run_pkgconfig_consumer "$work/moved" "$work/by-pkgconfig-moved"

# ---- CPack ---------------------------------------------------------------------------
if [ "$packages" = packages ]; then
  cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null
  deb=$(find "$work/packages" -maxdepth 1 -name 'quelltap_*.deb' | head -1)
  tgz=$(find "$work/packages" -maxdepth 1 -name 'quelltap-*.tar.gz' | head -1)
  [ -n "$deb" ] || fail "cpack made no .deb"
  [ -n "$tgz" ] || fail "cpack made no .tar.gz"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail ".deb version is not $version"
  dpkg-deb -x "$deb" "$work/deb-root"
  # The package depends on libgsm1 exactly when the library links it (the
  # libgsm coder build); the own coder needs nothing beyond the C++ runtime.
  so=$(find "$work/deb-root" -name 'libquelltap.so.*.*' | head -1)
  if readelf -d "$so" | grep -q 'NEEDED.*libgsm'; then
    dpkg-deb -f "$deb" Depends | grep -q libgsm1 || fail ".deb does not depend on libgsm1"
  else
    ! dpkg-deb -f "$deb" Depends | grep -q libgsm1 || fail ".deb depends on libgsm1 it does not use"
  fi
  dpkg-deb -f "$deb" Depends | grep -q libstdc++6 || fail ".deb does not depend on libstdc++6"
  check_tree "$work/deb-root/usr"
  run_pkgconfig_consumer "$work/deb-root/usr" "$work/by-deb"
  mkdir -p "$work/tgz-root"
  tar -xzf "$tgz" -C "$work/tgz-root"
  check_tree "$(find "$work/tgz-root" -mindepth 1 -maxdepth 1 -type d | head -1)"
fi
[ -n "${CONSUMER_KEEP:-}" ] || rm -rf "$work"
echo "consumer: find_package and pkg-config builds ran against the installed library ($version)"
