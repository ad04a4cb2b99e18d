#!/bin/sh
# Checks the Windows release kit of scripts/package-windows as its user gets
# it: the zip's files (with the pages the header points to, the licence and
# the notices of what the DLL and the exe hold), a stripped DLL with the
# exports of the header and the minimum Windows version in its headers, its
# size as docs/windows.md gives it, and a client linked against the
# kit's quelltap.lib (clang in MSVC mode, lld-link) and one against its
# libquelltap.dll.a (MinGW), both run under Wine next to the kit's DLL and a
# fake CH375DLL.DLL; the kit's quelltap.exe tells the version.
#   check_kit.sh ZIP VERSION FAKE_CH375_DLL
set -eu
zip=$1 version=$2 fake=$3
here=$(cd "$(dirname "$0")" && pwd)
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
cc=${MINGW_CC:-i686-w64-mingw32-gcc-posix}
work=$(mktemp -d "${TMPDIR:-/tmp}/quelltap-kit.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check_kit: $*" >&2; exit 1; }

cmake -E chdir "$work" cmake -E tar xf "$zip"
kit=$work/quelltap-$version-win32
[ -d "$kit" ] || fail "no folder quelltap-$version-win32 in the zip"
(cd "$kit" && find . -type f | sort) > "$work/files"
cat > "$work/expected" <<LIST
./LICENSE.txt
./README.txt
./THIRD-PARTY-NOTICES.txt
./bin/quelltap.dll
./bin/quelltap.exe
./docs/conversion.md
./docs/windows.md
./include/quelltap/quelltap.h
./lib/libquelltap.dll.a
./lib/quelltap-decorated.def
./lib/quelltap.def
./lib/quelltap.lib
LIST
diff "$work/expected" "$work/files" >&2 || fail "the kit's files differ (< expected, > found)"

dll=$kit/bin/quelltap.dll
"$here/check_dll.sh" "$objdump" "$dll" "$kit/include/quelltap/quelltap.h" >/dev/null ||
  fail "exports or imports of the kit's DLL"
if "$objdump" -h "$dll" | grep -q '\.debug'; then fail "the kit's DLL has debug sections"; fi
symbols=$("$objdump" -t "$dll" | grep -c '^\[' || true)
[ "$symbols" -eq 0 ] || fail "the kit's DLL has $symbols symbols"
"$objdump" -p "$dll" | grep -q 'MajorSubsystemVersion[[:space:]]*6$' ||
  fail "the kit's DLL does not say Windows 6.0 (Vista)"
for name in CH375DLL.DLL CH365DLL.DLL Vista THIRD-PARTY-NOTICES.txt; do
  grep -q "$name" "$kit/README.txt" || fail "README.txt does not name $name"
done
# Every command of the exe in the README's list of it.
for cmd in convert info agc record; do
  grep "bin/quelltap.exe" -A1 "$kit/README.txt" | grep -q "$cmd" || fail "README.txt does not list the exe's $cmd"
done
# Every page the header and the kit's pages point to is in the kit.
for page in $(grep -oh 'docs/[a-z_-]*\.md' "$kit/include/quelltap/quelltap.h" "$kit/README.txt" | sort -u); do
  [ -f "$kit/$page" ] || fail "the kit lacks $page, which its files point to"
done
grep -q "MIT License" "$kit/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
# The notices of what is linked in: libgsm's (the coder derives from it),
# the MinGW-w64 runtime's and winpthreads' (static), CLI11's (in the exe).
for notice in "Jutta Degener" "mingw-w64 project" "Lockless Inc" "Lucent" "University of Cincinnati" "Niels Lohmann"; do
  grep -q "$notice" "$kit/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt lacks the notice of $notice"
done
# The size docs/windows.md gives, within 5 %.
stated=$(sed -n 's/.*`bin\/quelltap.dll` | stripped (about \([0-9]*\) KB).*/\1/p' "$kit/docs/windows.md")
actual=$(( $(wc -c < "$dll") / 1000 ))
[ -n "$stated" ] || fail "docs/windows.md gives no size of the DLL"
[ $((stated * 20)) -ge $((actual * 19)) ] && [ $((stated * 20)) -le $((actual * 21)) ] ||
  fail "docs/windows.md says about $stated KB, the DLL has $actual KB"

# The two clients, each linked only against the kit's files.
"$here/link_msvc_client.sh" "$work/msvc" "$kit/include" "$kit/lib/quelltap.lib"
"$cc" -ffreestanding -nostdlib -O1 -Wall -Wextra -Werror -I"$kit/include" "$here/msvc_client.c" \
  -o "$work/mingw_client.exe" -Wl,-e,_client_main@0 "$kit/lib/libquelltap.dll.a" -lkernel32 -lversion
run=$work/run
mkdir -p "$run"
cp "$dll" "$kit/bin/quelltap.exe" "$work/msvc/msvc_client.exe" "$work/mingw_client.exe" "$run/"
cp "$fake" "$run/CH375DLL.DLL"
for client in msvc_client mingw_client; do
  (cd "$run" && "$here/wine-run.sh" "./$client.exe" "$version" >"$work/$client.out" 2>&1) || {
    cat "$work/$client.out" >&2
    fail "$client.exe failed"
  }
  grep -q "all passed" "$work/$client.out" || fail "$client.exe did not finish its checks"
done
shown=$(cd "$run" && "$here/wine-run.sh" ./quelltap.exe --version 2>/dev/null | tr -d '\r')
[ "$shown" = "quelltap $version" ] || fail "quelltap.exe --version says '$shown'"
echo "check_kit: $(basename "$zip"): files, stripped DLL ($(wc -c < "$dll") bytes), MSVC and MinGW clients, quelltap.exe"
