#!/usr/bin/env bash
# Whole-process figures for bench/run, as markdown table rows: the CPU share
# of 256 simulated lines recording at speed 1, and the peak resident memory
# of 16 boxes of 16 lines all recording.
set -euo pipefail
dir=${BENCH_BUILD_DIR:?}
seconds=60
minutes=3
if [ "${QUICK:-0}" = 1 ]; then seconds=10; minutes=1; fi
out=$("$dir/bench/pipeline_bench" --capacity="$seconds")
share=$(sed -n 's/.*-> \([0-9.]*\) % of one core.*/\1/p' <<<"$out")
process=$(sed -n 's/.*= \([0-9.]*\) % of one core (the simulated world.*/\1/p' <<<"$out")
lost=$(grep -q "no block dropped" <<<"$out" && echo "no block dropped" || echo "BLOCKS LOST")
echo "| CPU share of 256 lines recording at speed 1, ${seconds} s (line passes) | ${share} % | one core | $(awk "BEGIN{printf \"%.3f\", $share/100}") | < 0.25; ${lost}; whole process incl. simulator ${process} % |"
soak=$("$dir/bench/soak" --boxes 16 --lines 16 --minutes "$minutes" --dir "$(mktemp -d)")
first=$(grep -m1 "resident" <<<"$soak" | sed -n 's/.*resident \([0-9]*\) kB.*/\1/p')
peak=$(sed -n 's/.*peak resident \([0-9]*\) kB.*/\1/p' <<<"$soak")
problems=$(sed -n 's/.*checked, \([0-9]*\) problems.*/\1/p' <<<"$soak")
echo "| peak resident memory, 16 boxes x 16 lines recording, ${minutes} min simulated | $((peak / 1024)) MB | 32 MB | $(awk "BEGIN{printf \"%.2f\", $peak/32768}") | <= 1; resident $((first / 1024)) MB at the first report; ${problems} frame-count problems |"
