#!/usr/bin/env bash
# Talk-off rows for bench/run: makes a set of more than an hour of signals
# that hold no key (espeak-ng speech in many voices - male, female, child-like,
# high-pitched, slow and fast - at many levels, put through sox effects; music-like signals: chords, melodies,
# plucked strings, organ, bells, sweeps), then counts the keys the
# documented DTMF mode, the standards mode (dtmf_standard_mode) and
# spandsp's dtmf_rx report over it (detect_bench --talkoff). The set is made
# in a temporary directory and removed afterwards; TALKOFF_KEEP=DIR keeps it
# there instead (sox runs with -R: the same set every time). QUICK=1 makes a
# set of about 12 minutes.
set -euo pipefail
dir=${BENCH_BUILD_DIR:?}
quick=${QUICK:-0}
if [ -n "${TALKOFF_KEEP:-}" ]; then
  set_dir=$TALKOFF_KEEP
  mkdir -p "$set_dir"
else
  set_dir=$(mktemp -d)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${TALKOFF_KEEP:-}" ] || rm -rf "$set_dir"' EXIT

seconds=240
((quick)) && seconds=30
texts=/usr/share/common-licenses
to_raw=(-r 8000 -c 1 -b 16 -e signed-integer -t raw)

# Spoken numbers, times and prices: what a caller reads out on a line.
python3 - "$work/numbers.txt" <<'EOF'
import random, sys
random.seed(29)
ones = "zero one two three four five six seven eight nine".split()
words = []
for _ in range(900):
    kind = random.randrange(4)
    if kind == 0:
        words.append("call me on " + " ".join(random.choice(ones) for _ in range(7)) + ".")
    elif kind == 1:
        words.append(f"it is {random.randrange(1, 13)} {random.randrange(10, 60)} now.")
    elif kind == 2:
        words.append(f"that comes to {random.randrange(2, 999)} dollars and {random.randrange(1, 99)} cents.")
    else:
        words.append("press " + random.choice(ones) + " then hash, or star " + random.choice(ones) + ".")
open(sys.argv[1], "w").write(" ".join(words))
EOF

# name, espeak voice, words per minute, pitch, text, sox effects (8 kHz)
speech=(
  "s01|en-us|160|50|$texts/GPL-3|gain -n -3"
  "s02|en-us+f3|180|70|$texts/GPL-2|sinc 300-3400 gain -n -6"
  "s03|en-gb-x-rp+m3|140|40|$texts/LGPL-2.1|compand 0.02,0.2 -60,-60,-30,-10,-20,-8,-5,-8,-2,-8 -8 -7 0.05"
  "s04|en+f5|220|80|$texts/Apache-2.0|gain -n -26"
  "s05|en+m7|120|20|$texts/MPL-2.0|overdrive 8 gain -n -3"
  "s06|en-us+croak|170|50|$texts/GFDL-1.3|reverb 40 gain -n -6"
  "s07|de|160|60|$texts/Artistic|pitch 400 gain -n -6"
  "s08|fr-fr+f2|175|65|$texts/LGPL-3|tremolo 5 50 gain -n -6"
  "s09|es+m1|150|45|$texts/GPL-3|chorus 0.7 0.9 55 0.4 0.25 2 -t gain -n -6"
  "s10|it+f4|200|75|$work/numbers.txt|gain -n -1"
  "s11|en-us+whisperf|150|50|$texts/GPL-2|highpass 200 gain -n -12"
  "s12|en-gb+klatt|190|35|$work/numbers.txt|pitch -300 speed 1.1 gain -n -3"
  "s13|pt+grandpa|160|55|$texts/LGPL-2.1|echo 0.8 0.88 60 0.4 gain -n -6"
  "s14|nl+Andy|210|60|$texts/Apache-2.0|sinc 300-3400 compand 0.01,0.1 -50,-50,-20,-6 -6 gain -n -2"
  "s16|en-029+m4|170|55|$texts/GFDL-1.2|phaser 0.8 0.74 3 0.4 0.5 -t gain -n -5"
  "s17|en-gb-scotland+f1|155|70|$texts/LGPL-2|sinc 300-3400 gain -n -15"
  "s18|es-419+Mario|185|45|$work/numbers.txt|overdrive 4 sinc 300-3400 gain -n -2"
  "s19|pt-br+steph|165|65|$texts/GPL-1|flanger gain -n -8"
  # Female, child-like, high-pitched and slow voices: steady high notes
  # whose harmonics can fall on both tones of a key.
  "s20|en+Annie|120|50|$texts/GPL-3|gain -n -3"
  "s21|ja+female1|120|99|$texts/GPL-2|gain -n -6"
  "s22|en-us+Alicia|95|80|$texts/Apache-2.0|sinc 300-3400 gain -n -4"
  "s23|en+Tweaky|150|99|$texts/MPL-2.0|gain -n -2"
  "s24|en-gb+female4|85|90|$texts/LGPL-3|gain -n -10"
  "s25|fr-fr+Linda|130|85|$texts/GFDL-1.3|gain -n -3"
  "s26|en-us+shelby|110|95|$work/numbers.txt|gain -n -6"
  "s27|de+anika|140|75|$texts/Artistic|gain -n -1"
  "s28|en+grandma|100|70|$texts/LGPL-2.1|gain -n -20"
  "s29|en+Zac|160|99|$texts/GPL-3|pitch 300 gain -n -3"
  "s30|es+female3|90|99|$work/numbers.txt|gain -n -8"
  "s31|en-us+female5|105|85|$texts/GFDL-1.2|gain -n -3"
)
for row in "${speech[@]}"; do
  IFS='|' read -r name voice wpm pitch text effects <<<"$row"
  espeak-ng -v "$voice" -s "$wpm" -p "$pitch" -w "$work/$name.wav" -f "$text" 2>/dev/null
  # shellcheck disable=SC2086
  sox -R "$work/$name.wav" "${to_raw[@]}" "$set_dir/$name.raw" trim 0 "$seconds" $effects 2>/dev/null
  rm -f "$work/$name.wav"
done

# Two speakers at once, one of them through an A-law channel.
espeak-ng -v en-us+m2 -s 165 -w "$work/a.wav" -f "$texts/GPL-3" 2>/dev/null
espeak-ng -v en-gb+f1 -s 150 -p 65 -w "$work/b.wav" -f "$texts/MPL-2.0" 2>/dev/null
sox -R "$work/a.wav" -r 8000 "$work/a8.wav" 2>/dev/null
sox -R "$work/b.wav" -r 8000 -e a-law "$work/b.al.wav" 2>/dev/null
sox -R -m "$work/a8.wav" "$work/b.al.wav" "${to_raw[@]}" "$set_dir/s15.raw" trim 0 "$seconds" \
  gain -n -4 2>/dev/null
rm -f "$work/a.wav" "$work/a8.wav" "$work/b.wav" "$work/b.al.wav"

# Music-like signals, made here: wavetable notes of an equal-tempered scale.
# Two pure tones at once are left out: F5 and F#6, for one, are key 3 within
# its tolerances, so any receiver must take them for a key.
python3 - "$set_dir" "$((seconds * 5 / 8))" <<'EOF'
import array, math, random, sys
out, seconds = sys.argv[1], int(sys.argv[2])
rate = 8000
random.seed(2029)

def table(partials, size=2048):
    t = [0.0] * size
    for n, a in partials:
        for i in range(size):
            t[i] += a * math.sin(2 * math.pi * n * i / size)
    m = max(abs(v) for v in t)
    return [v / m for v in t]

def partials(kind, f):
    top = int(3600 / f)
    if kind == "saw":
        return [(n, 1 / n) for n in range(1, top + 1)]
    if kind == "square":
        return [(n, 1 / n) for n in range(1, top + 1, 2)]
    if kind == "organ":
        return [(n, a) for n, a in ((1, 1), (2, .8), (3, .6), (4, .5), (6, .4), (8, .3)) if n <= top]
    return [(1, 1)]

def note_hz(n):
    return 440 * 2 ** ((n - 69) / 12)

def render(name, kind, voices, lo, hi, dur_lo, dur_hi, level):
    total = seconds * rate
    buf = [0.0] * total
    pos = 0
    tables = {}
    while pos < total:
        dur = int(random.uniform(dur_lo, dur_hi) * rate)
        notes = random.sample(range(lo, hi), voices)
        for n in notes:
            f = note_hz(n)
            if kind == "pluck":
                # Karplus-Strong string
                period = max(2, int(rate / f))
                ring = [random.uniform(-1, 1) for _ in range(period)]
                for i in range(min(dur, total - pos)):
                    v = ring[i % period]
                    ring[i % period] = 0.996 * 0.5 * (v + ring[(i + 1) % period])
                    buf[pos + i] += v / voices
                continue
            if kind == "bell":
                # two-operator FM, inharmonic partials that decay
                for i in range(min(dur, total - pos)):
                    t = i / rate
                    env = math.exp(-3 * t)
                    buf[pos + i] += env * math.sin(2 * math.pi * f * t + 2.0 * env * math.sin(2 * math.pi * 1.4 * f * t)) / voices
                continue
            key = (kind, n)
            if key not in tables:
                tables[key] = table(partials(kind, f))
            tab = tables[key]
            phase = random.random()
            vib = random.uniform(4, 6)
            for i in range(min(dur, total - pos)):
                t = i / rate
                env = min(1.0, t / 0.02) * min(1.0, (dur - i) / rate / 0.05)
                phase += f * (1 + 0.004 * math.sin(2 * math.pi * vib * t)) / rate
                buf[pos + i] += env * tab[int(phase * 2048) & 2047] / voices
        pos += dur
    peak = max(abs(v) for v in buf) or 1
    g = level * 32767 / peak
    array.array("h", (int(max(-32768, min(32767, round(v * g)))) for v in buf)).tofile(open(f"{out}/{name}.raw", "wb"))

render("m01", "saw", 3, 48, 88, 0.25, 0.7, 0.7)     # chords of three
render("m02", "square", 1, 60, 90, 0.12, 0.4, 0.5)  # melody
render("m03", "organ", 4, 45, 84, 0.5, 1.5, 0.6)    # sustained chords
render("m04", "pluck", 2, 50, 86, 0.15, 0.5, 0.8)   # plucked strings
render("m05", "bell", 3, 60, 90, 0.3, 1.0, 0.6)     # bells, three at once
render("m06", "saw", 2, 55, 95, 0.05, 0.15, 0.4)    # fast runs
render("m09", "organ", 3, 50, 90, 0.1, 0.3, 0.7)    # organ runs
render("m10", "square", 2, 48, 84, 0.2, 0.6, 0.6)   # two square voices
EOF

# Sweeps (up and down at once, 6400 Hz/s: within a key's tolerance for under
# 10 ms), warbles and noise from sox.
sox -R -n "${to_raw[@]}" "$set_dir/m07.raw" synth 0.5 sine 200-3400 sine 3400-300 \
  remix - tremolo 7 60 repeat "$((seconds - 1))" gain -n -6 2>/dev/null
sox -R -n "${to_raw[@]}" "$set_dir/m08.raw" synth "$((seconds / 2))" pinknoise band 1200 1500 \
  tremolo 3 80 gain -n -10 2>/dev/null

"$dir/bench/detect_bench" --talkoff="$set_dir" >"$work/counts.txt"
cat "$work/counts.txt" >&2
read -r minutes documented standard spandsp < <(
  sed -n 's/^talkoff total \([0-9.]*\) min.*documented \([0-9]*\) standard \([0-9]*\) spandsp \([0-9]*\)$/\1 \2 \3 \4/p' \
    "$work/counts.txt")
per_hour() { awk "BEGIN{printf \"%.1f\", $1 * 60 / $minutes}"; }
ratio() { awk "BEGIN{if ($2 == 0) print \"n/a (peer 0)\"; else printf \"%.2f\", $1 / $2}"; }
echo "| talk-off, documented DTMF mode: false keys per hour over ${minutes} min (speech, music-like) | $(per_hour "$documented") /h ($documented) | $(per_hour "$spandsp") /h ($spandsp, spandsp dtmf_rx) | $(ratio "$documented" "$spandsp") | (info) |"
echo "| talk-off, standards DTMF mode: false keys per hour over ${minutes} min (speech, music-like) | $(per_hour "$standard") /h ($standard) | $(per_hour "$spandsp") /h ($spandsp, spandsp dtmf_rx) | $(ratio "$standard" "$spandsp") | 0 /h |"
