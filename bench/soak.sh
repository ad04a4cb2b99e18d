#!/usr/bin/env bash
# Soak: 16 boxes of 16 lines, every line recording, one hour of simulated
# time at full speed. Extra arguments go to the soak program
# (--boxes N --lines N --minutes M --dir DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_BUILD_DIR:-$root/build-bench}
. "$root/scripts/build-steps.sh"
"$root/scripts/setup"
configure_step soak "$dir" "${bench_cmake_args[@]}"
build_step soak "$dir" --target soak
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/time -v "$dir/bench/soak" --dir "$work" "$@" 2> "$work/time.txt"
grep -E "Maximum resident|Elapsed|Percent of CPU" "$work/time.txt"
