#!/bin/sh
# Checks quelltap.dll: it exports exactly the names quelltap.h declares,
# undecorated, imports system DLLs only (no MinGW runtime DLL), is 32-bit, and
# lets no exception unwind out of an export.
#   check_dll.sh OBJDUMP quelltap.dll quelltap.h
set -eu
objdump=$1
dll=$2
header=$3
dump=$("$objdump" -p "$dll")
tmp=${TMPDIR:-/tmp}/quelltap-check-dll.$$
trap 'rm -f "$tmp".*' EXIT

echo "$dump" | grep -q 'file format pei-i386' || { echo "not a 32-bit DLL"; exit 1; }

sed -n 's/.*QT_CALL \([A-Za-z_0-9]*\)(.*/\1/p' "$header" | sort -u > "$tmp.declared"
# The export name table: "[ n] +base[ m] 0xNNNN Name" lines.
echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\(.*\)$/\1/p' |
  awk '{print $NF}' | sort -u > "$tmp.exported"
if ! cmp -s "$tmp.declared" "$tmp.exported"; then
  echo "exports differ from the header (< declared only, > exported only):"
  diff "$tmp.declared" "$tmp.exported" || true
  exit 1
fi
if grep -q '@' "$tmp.exported"; then
  echo "decorated export names"; exit 1
fi

echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u > "$tmp.imports"
allowed='^(KERNEL32|USER32|WINMM|SETUPAPI|MSVCRT|ADVAPI32)\.DLL$'
if grep -Evq "$allowed" "$tmp.imports"; then
  echo "imports beyond the system DLLs:"; grep -Ev "$allowed" "$tmp.imports"; exit 1
fi

# No exception unwinds out of an export into the caller: no export's code (its
# .cold part included) resumes an unwind; each ends in its own catch-all. A
# stripped DLL (the release kit's) has no names to find that code by: the
# check is the build tree's.
"$objdump" -d --no-show-raw-insn "$dll" | awk '
  /^[0-9a-f]+ <.*>:$/ { name = $2; gsub(/[<>:]/, "", name); sub(/\.cold$/, "", name)
                        export = (name ~ /^_K[vV]_[A-Za-z_0-9]+@[0-9]+$/); seen += export; next }
  export && /call/ && /_Unwind_(SjLj_)?Resume/ { print name }
  END { if (!seen) print "-" }' | sort -u > "$tmp.unwinding"
if [ "$(cat "$tmp.unwinding")" = "-" ]; then
  echo "stripped: the exports' code is not checked for unwind paths"
elif [ -s "$tmp.unwinding" ]; then
  echo "exports an exception can unwind out of:"; cat "$tmp.unwinding"; exit 1
fi
echo "quelltap.dll: $(wc -l < "$tmp.exported") undecorated exports, imports $(tr '\n' ' ' < "$tmp.imports")"
