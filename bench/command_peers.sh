#!/usr/bin/env bash
# Whole-process figures of the quelltap command for bench/run, as markdown
# table rows: `quelltap convert` of 2,000 one-minute record files to GSM WAV
# files against cp of the same files, and the same command when every output
# exists already (the name checks and refusals alone) against ls -l.
set -euo pipefail
dir=${BENCH_BUILD_DIR:?}
q=$dir/tools/quelltap/quelltap
files=2000
reps=3
if [ "${QUICK:-0}" = 1 ]; then reps=1; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out" "$work/copy"
# One minute: 3,000 frames, each with the GSM 6.10 signature and a hook byte.
python3 - "$work/in/0.rec" <<'PY'
import random, sys
random.seed(7)
frames = bytearray()
for _ in range(3000):
    f = bytearray(random.getrandbits(8) for _ in range(34))
    f[0] = 0xD0 | (f[0] & 0x0F)
    f[33] = 0x00
    frames += f
open(sys.argv[1], "wb").write(frames)
PY
for i in $(seq 1 $((files - 1))); do cp "$work/in/0.rec" "$work/in/$i.rec"; done
# The best of the repetitions, in seconds.
best() {
  local best=""
  for _ in $(seq 1 $reps); do
    eval "$1"
    local start end
    start=$(date +%s.%N)
    eval "$2" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v c="$best" 'BEGIN{t=b-a; if (c=="" || t<c) c=t; printf "%.3f", c}')
  done
  echo "$best"
}
cd "$work"
ours=$(best "rm -f out/*" "'$q' convert -q --out out in/*.rec")
peer=$(best "rm -f copy/*" "cp in/*.rec copy/")
echo "| quelltap convert of ${files} one-minute record files to GSM WAV / cp of the files | ${ours} s | ${peer} s (cp) | $(awk -v a="$ours" -v b="$peer" 'BEGIN{printf "%.2f", a/b}') | (info) |"
"$q" convert -q --out out in/*.rec >/dev/null 2>&1 || true
made=$(ls out | wc -l)
if [ "$made" != "$files" ]; then
  echo "command_peers: $made of $files files converted" >&2
  exit 1
fi
checks=$(best ":" "'$q' convert --out out in/*.rec")
peer=$(best ":" "ls -l in/ out/")
echo "| quelltap convert of ${files} files whose outputs exist (checks and refusals only) / ls -l of both folders | ${checks} s | ${peer} s (ls -l) | $(awk -v a="$checks" -v b="$peer" 'BEGIN{printf "%.2f", a/b}') | (info; near-linear) |"
