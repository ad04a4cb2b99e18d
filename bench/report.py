#!/usr/bin/env python3
"""Turns the benchmark results of one bench/run into one markdown table.

Each figure pairs a measurement of ours with its peer or limit from the same
run; the ratio is ours / peer (lower is better) unless a row says otherwise.
"""
import json
import os
import re
import sys

# (figure, ours, peer, goal, note): names are regular expressions matched
# against benchmark names (median aggregate); the first match counts.
PAIRS = [
    ("GSM encode frame / libgsm gsm_encode", r"BM_EncodeFrame", r"BM_LibgsmEncode", "<= 0.5 (0.35 stretch)", "libgsm"),
    ("GSM decode frame / libgsm gsm_decode", r"BM_DecodeFrame", r"BM_LibgsmDecode", "<= 0.6", "libgsm"),
    ("GSM encode, plain kernels / libgsm gsm_encode", r"BM_OwnEncodeWith/0", r"BM_LibgsmEncode", "(info)", "libgsm"),
    ("GSM encode, SSE2 kernels / libgsm gsm_encode", r"BM_OwnEncodeWith/1", r"BM_LibgsmEncode", "(info)", "libgsm"),
    ("GSM encode, AVX2 kernels / libgsm gsm_encode", r"BM_OwnEncodeWith/2", r"BM_LibgsmEncode", "(info)", "libgsm"),
    ("GSM decode, plain kernels / libgsm gsm_decode", r"BM_OwnDecodeWith/0", r"BM_LibgsmDecode", "(info)", "libgsm"),
    ("GSM decode, SSE2 kernels / libgsm gsm_decode", r"BM_OwnDecodeWith/1", r"BM_LibgsmDecode", "(info)", "libgsm"),
    ("GSM decode, AVX2 kernels / libgsm gsm_decode", r"BM_OwnDecodeWith/2", r"BM_LibgsmDecode", "(info)", "libgsm"),
    ("Pair to block / libgsm explode + implode", r"BM_PairToBlock", r"BM_LibgsmExplodeImplode", "<= 1.5", "libgsm"),
    ("DTMF per sample per line / spandsp dtmf_rx", r"BM_Dtmf_Quelltap", r"BM_Dtmf_SpandspDtmfRx", "<= 1", "spandsp"),
    ("standards-mode DTMF per sample per line / spandsp dtmf_rx", r"BM_DtmfStandard_Quelltap", r"BM_Dtmf_SpandspDtmfRx", "<= 1 (0.5 stretch)", "spandsp"),
    ("standards-mode DTMF, plain filter bank / spandsp dtmf_rx", r"BM_DtmfStandard_Portable", r"BM_Dtmf_SpandspDtmfRx", "(info)", "spandsp"),
    ("FSK per sample per line at -14 dBm0 / spandsp fsk_rx", r"BM_Fsk_Quelltap/-14", r"BM_Fsk_SpandspFskRx/-14", "<= 1", "spandsp"),
    ("FSK per sample per line at -30 dBm0 / spandsp fsk_rx", r"BM_Fsk_Quelltap/-30", r"BM_Fsk_SpandspFskRx/-30", "<= 1", "spandsp"),
    ("16-line pass, every line recording / 16 bare encodes", r"BM_PassRecording16", r"BM_BareGsmEncode16", "<= 1.25", "libgsm"),
    ("16-line pass, no recording / 16 bare encodes", r"BM_PassIdle16", r"BM_BareGsmEncode16", "(info)", "libgsm"),
    ("USB demultiplex, 1 line / memcpy of the block", r"BM_SpreadBlock/1", r"BM_PeerMemcpy/1", "(info)", "memcpy"),
    ("USB demultiplex, 4 lines / memcpy", r"BM_SpreadBlock/4", r"BM_PeerMemcpy/4", "(info)", "memcpy"),
    ("USB demultiplex, 8 lines / memcpy", r"BM_SpreadBlock/8", r"BM_PeerMemcpy/8", "(info)", "memcpy"),
    ("USB demultiplex, 16 lines A-law / spandsp alaw_to_linear", r"BM_SpreadBlock/16", r"BM_PeerSpandspAlaw16", "(info)", "spandsp"),
    ("ZQ5810 16-line demultiplex / same with spandsp A-law", r"BM_Zq5810Demux16", r"BM_Zq5810Demux16Spandsp", "(info)", "spandsp"),
    ("one-hour record file to GSM WAV / cp", r"BM_ToGsmWav/real_time", r"BM_PeerCp/real_time", "<= 3", "cp"),
    ("one-hour record file to PCM WAV / untoast", r"BM_ToPcmWav/real_time", r"BM_PeerUntoast/real_time", "<= 0.6", "untoast"),
    ("one-hour GSM WAV to PCM / sox", r"BM_GsmWavToPcm/real_time", r"BM_PeerSox/real_time", "(info)", "sox"),
    ("one-hour GSM WAV to PCM / ffmpeg", r"BM_GsmWavToPcm/real_time", r"BM_PeerFfmpeg/real_time", "(info)", "ffmpeg"),
]

# Window analysis per card against the time one window covers.
LIMITS = [
    ("USB window analysis, 16-line box / one 64 ms window", r"BM_UsbWindow/16", 64e6, "<< 1"),
    ("ZQ5810 window analysis, 16 lines / one 60 ms window", r"BM_Zq5810Window16", 60e6, "<< 1"),
    ("ADC block analysis, 16 lines / one 20 ms block", r"BM_AdcSingle16", 20e6, "<< 1"),
]


def load(results):
    times = {}
    for name in sorted(os.listdir(results)):
        path = os.path.join(results, name)
        if name.endswith(".json"):
            with open(path) as f:
                data = json.load(f)
            for b in data.get("benchmarks", []):
                if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                    continue
                base = re.sub(r"_median$", "", b["name"])
                unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
                # Whole-process peers are timed by the wall clock.
                key = "real_time" if "real_time" in base else "cpu_time"
                times[base] = b[key] * unit
        elif name.endswith(".txt"):
            # Lines "figure | ours | peer | ratio | goal" printed by *_peers.sh.
            with open(path) as f:
                for line in f:
                    if line.startswith("|"):
                        times.setdefault("__rows__", []).append(line.rstrip("\n"))
    return times


def find(times, pattern):
    for name, value in times.items():
        if name != "__rows__" and re.fullmatch(pattern, name):
            return name, value
    return None, None


def main():
    times = load(sys.argv[1])
    print("| figure | ours | peer or limit | ratio | goal |")
    print("|---|---|---|---|---|")
    for figure, ours, peer, goal, note in PAIRS:
        on, ov = find(times, ours)
        pn, pv = find(times, peer)
        if ov is None or pv is None:
            print(f"| {figure} | (not measured) | | | {goal} |")
            continue
        ratio = ov / pv
        print(f"| {figure} | {ov:.1f} ns | {pv:.1f} ns ({note}) | {ratio:.2f} | {goal} |")
    for figure, ours, limit, goal in LIMITS:
        on, ov = find(times, ours)
        if ov is None:
            print(f"| {figure} | (not measured) | | | {goal} |")
            continue
        print(f"| {figure} | {ov:.1f} ns | {limit / 1e6:.0f} ms | {ov / limit:.6f} | {goal} |")
    on, pass_ns = find(times, r"BM_PassRecording16")
    if pass_ns:
        lines = 16 * 20e6 / pass_ns
        print(f"| recorded lines one core carries in real time (16 x 20 ms / pass) | {lines:.0f} lines | 2500 lines | {2500 / lines:.2f} | <= 1 (>= 2,500 lines) |")
    for row in times.get("__rows__", []):
        print(row)
    print()
    print("All benchmarks (median CPU time per iteration):")
    print()
    for name, value in sorted(times.items()):
        if name != "__rows__":
            print(f"- `{name}`: {value:.1f} ns")


if __name__ == "__main__":
    main()
