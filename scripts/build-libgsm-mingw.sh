#!/bin/sh
# Builds libgsm as a static library for i686-w64-mingw32 from Debian's source
# package and installs it into a prefix inside the build directory:
#   scripts/build-libgsm-mingw.sh BUILD_DIR    ->  BUILD_DIR/gsm-prefix/{include/gsm,lib}
# cmake/Dependencies.cmake looks there when cross-compiling (QUELLTAP_GSM_PREFIX).
# Needs dpkg-dev and deb-src entries; when the machine has none, adds one that
# mirrors the configured Debian entry (as root) and runs apt-get update.
set -eu

build=${1:?usage: build-libgsm-mingw.sh BUILD_DIR}
mkdir -p "$build"
build=$(cd "$build" && pwd)
prefix=$build/gsm-prefix
cc=${MINGW_CC:-i686-w64-mingw32-gcc-posix}
ar=${MINGW_AR:-i686-w64-mingw32-ar}

# Debian's flags, and SSE arithmetic as on x86-64: with the x87 default the
# lag search of USE_FLOAT_MUL sums in extended precision wherever the compiler
# keeps a sum in a register, and picks other lags than Debian's libgsm.
cflags="-O2 -msse2 -mfpmath=sse -DNeedFunctionPrototypes=1 -DSASR -DWAV49 -DUSE_FLOAT_MUL -Wno-comment"
if [ -f "$prefix/lib/libgsm.a" ] && [ -f "$prefix/include/gsm/gsm.h" ] &&
   [ "$(cat "$prefix/flags" 2>/dev/null)" = "$cflags" ]; then
  echo "libgsm for mingw: already in $prefix"
  exit 0
fi

have_deb_src() {
  grep -Rqs -e '^[[:space:]]*deb-src[[:space:]]' -e '^Types:.*deb-src' \
    /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}

add_deb_src() {
  if [ "$(id -u)" != 0 ]; then
    echo "build-libgsm-mingw: no deb-src entries; run as root or add one" >&2
    exit 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/quelltap-deb-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
      > /etc/apt/sources.list.d/quelltap-deb-src.list
  else
    echo "build-libgsm-mingw: no Debian apt source configured" >&2
    exit 1
  fi
  apt-get update -qq
}

src_root=$build/libgsm-source
if ! ls -d "$src_root"/libgsm-*/src >/dev/null 2>&1; then
  have_deb_src || add_deb_src
  rm -rf "$src_root"
  mkdir -p "$src_root"
  (cd "$src_root" && apt-get source -qq libgsm >/dev/null 2>&1) || {
    # A deb-src entry may exist but not be fetched yet.
    apt-get update -qq
    (cd "$src_root" && apt-get source -qq libgsm)
  }
fi
src=$(ls -d "$src_root"/libgsm-*/ | head -n 1)
src=${src%/}

# The library objects of libgsm's Makefile (not the toast front end).
objs="add code debug decode long_term lpc preprocess rpe gsm_destroy gsm_decode gsm_encode
      gsm_explode gsm_implode gsm_create gsm_print gsm_option short_term table"
obj_dir=$build/gsm-objects
rm -rf "$obj_dir"
mkdir -p "$obj_dir" "$prefix/lib" "$prefix/include/gsm"
for o in $objs; do
  "$cc" $cflags \
    -I"$src/inc" -c "$src/src/$o.c" -o "$obj_dir/$o.o"
done
rm -f "$prefix/lib/libgsm.a"
"$ar" rcs "$prefix/lib/libgsm.a" "$obj_dir"/*.o
cp "$src/inc/gsm.h" "$prefix/include/gsm/gsm.h"
echo "$cflags" >"$prefix/flags"
echo "libgsm for mingw: $prefix/lib/libgsm.a"
