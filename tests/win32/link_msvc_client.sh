#!/bin/sh
# Builds msvc_client.exe as with Microsoft's tools: clang in MSVC mode and
# lld-link, against an MSVC import library quelltap.lib (Debian: clang, lld,
# llvm).
#   link_msvc_client.sh OUT_DIR INCLUDE_DIR QUELLTAP_LIB
set -eu
out=$1 include=$2 lib=$3
here=$(cd "$(dirname "$0")" && pwd)
clang=${CLANG:-clang}
lld_link=${LLD_LINK:-lld-link}
dlltool=${LLVM_DLLTOOL:-llvm-dlltool}
mkdir -p "$out"
for system in kernel32 version; do
  "$dlltool" -m i386 -k -d "$here/msvc_$system.def" -l "$out/msvc_$system.lib"
done
"$clang" --target=i686-pc-windows-msvc -ffreestanding -fno-stack-protector -O1 \
  -Wall -Wextra -Werror -I"$include" -c "$here/msvc_client.c" -o "$out/msvc_client.obj"
"$lld_link" /nologo /nodefaultlib /entry:client_main /subsystem:console \
  /out:"$out/msvc_client.exe" "$out/msvc_client.obj" "$lib" \
  "$out/msvc_kernel32.lib" "$out/msvc_version.lib"
