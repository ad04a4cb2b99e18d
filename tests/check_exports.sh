#!/bin/sh
# Checks that the shared library exports exactly the functions declared in
# the public headers: quelltap.h, plus the simulator control (QSim_) names.
set -eu
lib=$1
include=$2
declared=$(sed -n 's/.*QT_CALL \([A-Za-z_0-9]*\)(.*/\1/p' "$include"/*.h | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" || $2 == "W" {print $3}' | sort -u)
if [ "$declared" = "$exported" ]; then
  echo "exports match: $(echo "$declared" | wc -l) names"
  exit 0
fi
echo "declared but not exported:"
comm -23 "$(printf '%s\n' "$declared" > /tmp/qt_decl.$$; echo /tmp/qt_decl.$$)" \
         "$(printf '%s\n' "$exported" > /tmp/qt_exp.$$; echo /tmp/qt_exp.$$)"
echo "exported but not declared:"
comm -13 /tmp/qt_decl.$$ /tmp/qt_exp.$$
rm -f /tmp/qt_decl.$$ /tmp/qt_exp.$$
exit 1
