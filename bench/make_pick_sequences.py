#!/usr/bin/env python3
"""Builds guitar sequences with exact onsets for pick_eval, from the
studio-recorded guitar samples of the General MIDI soundfont FluidR3_GM
(Debian's fluid-soundfont-gm, MIT licence).

    make_pick_sequences.py OUTPUT_FOLDER [SOUNDFONT [SEED]]

Each sequence plays one guitar family's samples at their own pitch (no
envelopes or filters of the soundfont), placed on a grid with timing jitter,
accents, rests, notes that ring on under later ones and notes damped by the
next; each note starts 5 ms before its attack (see attack()), faded in over 3 ms. Everything is drawn from a fixed seed, so the files are the same on
every run; another SEED (a whole number, 0 by default) draws another set
with the same instruments and patterns, for checking a detector on notes it
was not tuned on. For every sequence NAME it writes NAME.wav (48 kHz, 24-bit mono,
peak -1 dBFS) and NAME.onsets.csv: per note the onset (its sample's attack),
the grid time, the gain and the sample's name. Needs sox for the resampling.
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 48000

# name, sample-name prefix, tempo, seed, note values in 16ths per bar pattern,
# share of notes that ring on (the rest are damped by the next note)
SEQUENCES = [
    ("gen_nylon_arpeggio_100bpm", "Nylon ", 100, 11, [2, 2, 2, 2, 2, 2, 2, 2], 0.8),
    ("gen_jazz_mixed_132bpm", "Jazz Guitar", 132, 12, [4, 2, 2, 1, 1, 2, 4], 0.6),
    ("gen_clean_16ths_110bpm", "Clean F", 110, 13, [1] * 16, 0.3),
    ("gen_distortion_8ths_140bpm", "Distortion", 140, 14, [2] * 8, 0.2),
    ("gen_steel_syncopated_96bpm", "Steel ", 96, 15, [3, 3, 2, 3, 3, 2], 0.7),
    ("gen_muted_16ths_126bpm", "PalmMuted", 126, 16, [1] * 16, 0.0),
]
BARS = 4


def chunks(data, offset, end):
    while offset + 8 <= end:
        cid = data[offset:offset + 4]
        size = struct.unpack("<I", data[offset + 4:offset + 8])[0]
        yield cid, offset + 8, size
        offset += 8 + size + (size & 1)


def read_soundfont(path):
    """The 16-bit sample pool and the sample headers of a soundfont."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        raise SystemExit(path + " is not a soundfont")
    pool, headers = None, []
    for cid, off, size in chunks(data, 12, len(data)):
        if cid != b"LIST":
            continue
        for sub, o, s in chunks(data, off + 4, off + size):
            if sub == b"smpl":
                pool = (o, s)
            elif sub == b"shdr":
                for i in range(s // 46):
                    r = data[o + i * 46:o + (i + 1) * 46]
                    name = r[:20].split(b"\0")[0].decode("latin1")
                    start, end, _, _, rate = struct.unpack("<5I", r[20:40])
                    kind = struct.unpack("<H", r[44:46])[0]
                    headers.append((name, start, end, rate, kind))
    if pool is None:
        raise SystemExit("no sample pool in " + path)
    return data, pool, headers


def sample_at_48k(data, pool, header, scratch):
    name, start, end, rate, _ = header
    raw = data[pool[0] + 2 * start:pool[0] + 2 * end]
    src = os.path.join(scratch, "in.raw")
    dst = os.path.join(scratch, "out.raw")
    with open(src, "wb") as f:
        f.write(raw)
    subprocess.run(["sox", "-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1", src,
                    "-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "1", dst],
                   check=True)
    with open(dst, "rb") as f:
        out = f.read()
    return list(struct.unpack("<%df" % (len(out) // 4), out))


def attack(src):
    """Where the string starts to sound in a sample: the first sample of its
    steepest rise, the 1 ms peak level against the quietest of the 5 ms
    before, within 60 ms of its first sample over its peak minus 30 dB, where
    that rise is 10 dB or more; the first sample there that stands 6 dB over
    that quiet and over peak minus 30 dB. A sample that starts from near
    silence has its attack where it first passes peak minus 30 dB, as
    always. Some samples (distorted and palm-muted ones above all) begin
    with up to 35 ms of the amplifier's hiss and hum at 15 to 30 dB under
    their peak: their attack is where the string rises out of it, not where
    the hiss starts. A sample with no such rise keeps the first sample over
    peak minus 30 dB."""
    block = RATE // 1000
    loudest = max(abs(v) for v in src)
    level = loudest * 10.0 ** (-30.0 / 20.0)
    first = next(k for k, v in enumerate(src) if abs(v) > level)
    end = min(len(src), first + 80 * block)
    peaks = [max(abs(v) for v in src[i:i + block]) + 1e-12 for i in range(0, end - block + 1, block)]
    db = [20.0 * math.log10(p / loudest) for p in peaks]
    steepest, at, quiet = 10.0, None, None
    for b in range(max(first // block, 1), min(len(db), first // block + 60)):
        low = min(db[max(0, b - 5):b])
        if db[b] - low >= steepest:
            steepest, at, quiet = db[b] - low, b, low
    if at is None:
        return first
    start = next(k for k in range(max(0, at - 4), at + 1) if db[k] > quiet + 6.0)
    over = max(level, loudest * 10.0 ** ((quiet + 6.0) / 20.0))
    return next(k for k in range(start * block, len(src)) if abs(src[k]) > over)


def build(sequence, data, pool, headers, scratch, offset):
    name, prefix, tempo, seed, pattern, ringing = sequence
    rnd = random.Random(seed + 1000 * offset)
    chosen = [h for h in headers if h[0].startswith(prefix) and h[4] == 1 and h[2] - h[1] > 2000]
    if not chosen:
        raise SystemExit("no samples named " + prefix)
    samples = {h[0]: sample_at_48k(data, pool, h, scratch) for h in chosen}
    sixteenth = 60.0 / tempo / 4.0
    lead = 0.5
    notes = []  # (grid time, onset time, gain dB, sample name)
    t = lead
    for bar in range(BARS):
        for step, length in enumerate(pattern):
            if not (bar == 0 and step == 0) and rnd.random() < 0.12:
                t += length * sixteenth  # a rest
                continue
            accent = step == 0 or length >= 4
            gain = rnd.uniform(-3.0, 0.0) if accent else rnd.uniform(-13.0, -2.0)
            jitter = rnd.uniform(-0.005, 0.005) if notes else 0.0
            notes.append([t, t + jitter, gain, rnd.choice(sorted(samples))])
            t += length * sixteenth
    end = t + 1.5
    total = int(end * RATE)
    mix = [0.0] * total
    fade = int(0.01 * RATE)
    rows = []
    for i, (grid, onset, gain, sample) in enumerate(notes):
        # The samples begin with a little of the studio's hiss before the
        # string sounds; starting the hiss abruptly would be a click of its
        # own. Each note starts 5 ms before its attack with a 3 ms fade-in.
        src = samples[sample]
        start = attack(src)
        cut = max(0, start - int(0.005 * RATE))
        first = start - cut
        src = src[cut:]
        rise = int(0.003 * RATE)
        src = [v * min(1.0, k / rise) for k, v in enumerate(src)]
        begin = int(round(onset * RATE))
        length = min(len(src), int(1.5 * RATE), total - begin)
        if i + 1 < len(notes) and rnd.random() >= ringing:
            length = min(length, int(round(notes[i + 1][1] * RATE)) - begin + fade)
        g = 10.0 ** (gain / 20.0)
        note = [src[k] * g for k in range(length)]
        for k in range(min(fade, length)):
            note[length - 1 - k] *= k / fade
        for k, v in enumerate(note):
            mix[begin + k] += v
        rows.append((begin + first, grid, gain, sample))
    peak = max(abs(v) for v in mix)
    scale = 10.0 ** (-1.0 / 20.0) / peak
    return name, [v * scale for v in mix], rows


def write(folder, name, mix, rows):
    frames = bytearray()
    for v in mix:
        q = max(-8388608, min(8388607, int(round(v * 8388607.0))))
        frames += struct.pack("<i", q)[:3]
    # Each file is written beside its place and moved there whole.
    wav = os.path.join(folder, name + ".wav")
    with wave.open(wav + ".part", "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    os.replace(wav + ".part", wav)
    csv = os.path.join(folder, name + ".onsets.csv")
    with open(csv + ".part", "w") as f:
        f.write("onset_s,onset_sample,grid_s,gain_db,source_sample\n")
        for onset, grid, gain, sample in rows:
            f.write("%.6f,%d,%.4f,%.1f,%s\n" % (onset / RATE, onset, grid, gain, sample))
    os.replace(csv + ".part", csv)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    font = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/sounds/sf2/FluidR3_GM.sf2"
    offset = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    os.makedirs(folder, exist_ok=True)
    data, pool, headers = read_soundfont(font)
    with tempfile.TemporaryDirectory() as scratch:
        for sequence in SEQUENCES:
            name, mix, rows = build(sequence, data, pool, headers, scratch, offset)
            write(folder, name, mix, rows)
            print("%s: %d notes, %.1f s" % (name, len(rows), len(mix) / RATE))


if __name__ == "__main__":
    main()
