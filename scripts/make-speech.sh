#!/usr/bin/env bash
# Makes the speech the simulator plays into answered calls: 8 kHz mono
# 16-bit WAV files spoken by espeak-ng and resampled by sox.
# usage: make-speech.sh DIR
set -euo pipefail
dir=${1:?usage: make-speech.sh DIR}
mkdir -p "$dir"
tmp=$(mktemp -d "$dir/.make-speech.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

texts=(
  "Hello, this is Alice. I am calling about the delivery for tomorrow morning. Please call me back when you have a moment."
  "Good afternoon. This is the service desk. Your order has been shipped and should arrive on Thursday."
  "Hi, it is Bob. The meeting moved to three o'clock. I will send the new agenda by mail tonight."
)
voices=(en-us en-gb en-us+m3)

for i in "${!texts[@]}"; do
  n=$((i + 1))
  espeak-ng -v "${voices[$i]}" -s 150 -w "$tmp/raw-$n.wav" "${texts[$i]}"
  # -R: the same bytes every time (dither is seeded by a fixed number).
  sox -R "$tmp/raw-$n.wav" -r 8000 -c 1 -b 16 -e signed-integer "$tmp/speech-$n.wav" norm -3
  # Renamed into place so that concurrent runs never see half a file.
  mv -f "$tmp/speech-$n.wav" "$dir/speech-$n.wav"
done
