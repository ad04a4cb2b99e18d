#!/usr/bin/env bash
# Whole-process figures for bench/run, as markdown table rows: the CPU share
# of 256 simulated lines recording at speed 1 (line passes, whole process),
# and for 16 boxes of 16 lines all recording at full speed the peak resident
# memory and the wall time against its floor (frames x one encode).
# SOAK_MINUTES sets the soak's simulated minutes (default 3; 60 for the
# hour of docs/performance.md).
set -euo pipefail
dir=${BENCH_BUILD_DIR:?}
seconds=60
minutes=${SOAK_MINUTES:-3}
if [ "${QUICK:-0}" = 1 ]; then seconds=10; minutes=1; fi
out=$("$dir/bench/pipeline_bench" --capacity="$seconds")
share=$(sed -n 's/.*-> \([0-9.]*\) % of one core.*/\1/p' <<<"$out")
process=$(sed -n 's/.*= \([0-9.]*\) % of one core (the simulated world.*/\1/p' <<<"$out")
lost=$(grep -q "no block dropped" <<<"$out" && echo "no block dropped" || echo "BLOCKS LOST")
echo "| CPU share of 256 lines recording at speed 1, ${seconds} s (line passes) | ${share} % | one core | $(awk "BEGIN{printf \"%.3f\", $share/100}") | < 0.25; ${lost} |"
echo "| CPU share of 256 lines recording at speed 1, ${seconds} s (whole process incl. simulator) | ${process} % | one core | $(awk "BEGIN{printf \"%.3f\", $process/100}") | < 0.40 |"
soak=$("$dir/bench/soak" --boxes 16 --lines 16 --minutes "$minutes" --dir "$(mktemp -d)")
first=$(grep -m1 "resident" <<<"$soak" | sed -n 's/.*resident \([0-9]*\) kB.*/\1/p')
peak=$(sed -n 's/.*peak resident \([0-9]*\) kB.*/\1/p' <<<"$soak")
problems=$(sed -n 's/.*checked, \([0-9]*\) problems.*/\1/p' <<<"$soak")
wall=$(sed -n 's/.*wall \([0-9.]*\) s against.*/\1/p' <<<"$soak")
floor=$(sed -n 's/.*floor of \([0-9.]*\) s.*/\1/p' <<<"$soak")
ratio=$(sed -n 's/.* = \([0-9.]*\) x$/\1/p' <<<"$soak")
echo "| soak wall time, 16 boxes x 16 lines recording, ${minutes} min simulated / frames x one encode | ${wall} s | ${floor} s | ${ratio} | <= 1.5; same frame checks (${problems} problems) |"
echo "| peak resident memory, 16 boxes x 16 lines recording, ${minutes} min simulated | $((peak / 1024)) MB | 32 MB | $(awk "BEGIN{printf \"%.2f\", $peak/32768}") | <= 1; resident $((first / 1024)) MB at the first report; ${problems} frame-count problems |"
