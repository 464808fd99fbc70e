#!/usr/bin/env python3
"""Builds guitar recordings with exact onsets for pick_eval, from the
studio-recorded guitar samples of the General MIDI soundfont FluidR3_GM
(Debian's fluid-soundfont-gm, MIT licence).

    make_pick_sequences.py OUTPUT_FOLDER [SOUNDFONT [SEED]]

Each sequence plays one guitar family's samples at their own pitch (no
envelopes or filters of the soundfont), placed on a grid with timing jitter,
accents, rests, notes that ring on under later ones and notes damped by the
next; each note starts 5 ms before its attack (see attack()), faded in over
3 ms. Beside them:
- strums: the strings of one stroke a few milliseconds apart, low to high
  on the beat and high to low (fewer, softer) between, annotated once per
  strum, at the first string's attack;
- held notes, one onset each and a long sustain (one file a note; the files
  NAME-N of one NAME are one style);
- endings: loud notes, each ended by a 10 ms fade or a palm mute (the strings
  damped from the top down within about 80 ms), then silence; the ending is
  no onset (its start is the end_s column);
- distorted styles made from the clean ones: the clean file's guitar (a
  sequence's notes each stopped at the next attack on its string), 24 to
  40 dB of gain into a hard, soft (tanh) or asymmetric clipper (at four times
  the rate, so it does not alias), then a 3.5 to 5.5 kHz low-pass as a
  cabinet does (two two-pole sections), the held notes through each clipper
  in turn.
Everything is drawn from fixed seeds, so the files are the same on every run;
another SEED (a whole number) draws another set with the same instruments and
patterns, for checking a detector on notes it was not tuned on: SEED 0, the
default, is the tuning set, 7 and 23 are the sets kept for checking. For every
recording NAME it writes NAME.wav (48 kHz, 24-bit mono, peak -1 dBFS) and
NAME.onsets.csv: per onset its time, the grid time, the gain and the sample's
name (and for the endings where the ending starts and which it is). Needs sox
for the resampling and the filters.
"""
import math
import os
import random
import re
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

# Distorted styles: name, the clean style it is made from (a sequence built
# again with stops, see build()), clipper, seed.
DRIVES = [
    ("gen_drive_hard_clean_16ths_110bpm", "gen_clean_16ths_110bpm", "hard", 21),
    ("gen_drive_soft_jazz_mixed_132bpm", "gen_jazz_mixed_132bpm", "soft", 22),
    ("gen_drive_asym_steel_syncopated_96bpm", "gen_steel_syncopated_96bpm", "asym", 23),
    ("gen_drive_hard_muted_16ths_126bpm", "gen_muted_16ths_126bpm", "hard", 24),
    ("gen_drive_soft_strum_jazz_8ths_104bpm", "gen_strum_jazz_8ths_104bpm", "soft", 25),
    ("gen_drive_asym_endings", "gen_endings_clean", "asym", 26),
]
CLIPPERS = ["hard", "soft", "asym"]

# Strums: name, sample-name prefix, tempo, seed; the strings are the family's
# samples from E3 to E5 (a chord of six drawn per bar where there are more).
STRUMS = [
    ("gen_strum_steel_8ths_92bpm", "Steel ", 92, 31),
    ("gen_strum_jazz_8ths_104bpm", "Jazz Guitar", 104, 32),
]

# Held notes: style, sample-name prefixes, clippers in turn (none: clean), seed, count.
CLEAN_FAMILIES = ["Clean F", "Jazz Guitar", "Steel ", "Nylon "]
HELD = [
    ("gen_held_clean", CLEAN_FAMILIES, [None], 41, 6),
    ("gen_held_drive", CLEAN_FAMILIES[:3], CLIPPERS, 42, 6),
    ("gen_held_distortion", ["Distortion"], [None], 43, 4),
]

# Notes ended by a fast fade or a palm mute: name, prefixes, seed, count.
ENDINGS = [("gen_endings_clean", CLEAN_FAMILIES[:3], 51, 10)]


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


def string_of(sample):
    """The string a sample is played on where its name tells ("Clean F<string><fret>"), else its pitch."""
    m = re.match(r"Clean F(\d)", sample)
    return m.group(1) if m else sample


def build(sequence, data, pool, headers, scratch, offset, stops=False):
    """A sequence; with `stops`, a note also ends at the next attack on its
    string (the pick that plays a string again stops what it still rang of
    before), which the distorted styles need: through a clipper a string that
    rang on under its own next note would hide it."""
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
        if stops:
            again = [n for n in notes[i + 1:] if string_of(n[3]) == string_of(sample)]
            if again:
                attack_again = int(round(again[0][1] * RATE)) + min(attack(samples[again[0][3]]), int(0.005 * RATE))
                length = min(length, attack_again - begin)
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


LOADED = {}


def loaded(data, pool, header, scratch):
    """A sample at 48 kHz and its attack, kept for the styles that share it."""
    key = (header[0], header[1])
    if key not in LOADED:
        src = sample_at_48k(data, pool, header, scratch)
        LOADED[key] = (src, attack(src))
    return LOADED[key]


def family(headers, prefix):
    return [h for h in headers if h[0].startswith(prefix) and h[4] == 1 and h[2] - h[1] > 2000]


def seconds(header):
    return (header[2] - header[1]) / header[3]


def trimmed(src, start):
    """A note as the sequences place it: from 5 ms before its attack, faded
    in over 3 ms; and where its attack is in it."""
    cut = max(0, start - int(0.005 * RATE))
    rise = int(0.003 * RATE)
    return [v * min(1.0, k / rise) for k, v in enumerate(src[cut:])], start - cut


def normalized(mix):
    scale = 10.0 ** (-1.0 / 20.0) / max(abs(v) for v in mix)
    return [v * scale for v in mix]


def sox(samples, rate_in, rate_out, effects, scratch):
    """samples (floats within +-1) through sox's effects."""
    src = os.path.join(scratch, "fx-in.raw")
    dst = os.path.join(scratch, "fx-out.raw")
    with open(src, "wb") as f:
        f.write(struct.pack("<%df" % len(samples), *samples))
    raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1"]
    subprocess.run(["sox", "-D"] + raw + ["-r", str(rate_in), src] + raw + ["-r", str(rate_out), dst] + effects,
                   check=True)
    with open(dst, "rb") as f:
        out = f.read()
    return list(struct.unpack("<%df" % (len(out) // 4), out))


def drive(mix, clipper, gain_db, cutoff, scratch):
    """The guitar through a drive: gain_db into a clipper at four times the
    rate (hard: flat at full scale; soft: tanh; asym: tanh of the signal
    offset by 0.3, which flattens one side three times as early as the
    other), its output coupled (20 Hz high-pass) and through a cabinet's
    low-pass (two two-pole sections at cutoff Hz)."""
    up = sox([0.5 * v for v in mix], RATE, 4 * RATE, ["rate", "-v", str(4 * RATE)], scratch)
    g = 2.0 * 10.0 ** (gain_db / 20.0)
    if clipper == "hard":
        out = [0.5 * max(-1.0, min(1.0, g * v)) for v in up]
    elif clipper == "soft":
        out = [0.5 * math.tanh(g * v) for v in up]
    else:
        bias = 0.3
        offset = math.tanh(bias)
        out = [0.5 * (math.tanh(g * v + bias) - offset) for v in up]
    low = "%.0f" % cutoff
    down = sox(out, 4 * RATE, RATE, ["highpass", "20", "lowpass", low, "lowpass", low, "rate", "-v", str(RATE)],
               scratch)
    return normalized(down)


def pitch(name):
    """The MIDI-like pitch in a sample's name ("Steel E3", "Jazz Guitar Bb4")."""
    m = re.search(r"([A-G])([#b]?)(\d+)$", name)
    step = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}[m.group(1)]
    return 12 * int(m.group(3)) + step + {"#": 1, "b": -1, "": 0}[m.group(2)]


def build_strum(strum, data, pool, headers, scratch, offset):
    """8ths strummed, down on the beats and up between; each string rings
    until it is struck again."""
    name, prefix, tempo, seed = strum
    rnd = random.Random(seed + 1000 * offset)
    strings = sorted((h for h in family(headers, prefix) if pitch("E3") <= pitch(h[0]) <= pitch("E5")),
                     key=lambda h: pitch(h[0]))
    eighth = 60.0 / tempo / 2.0
    t = 0.5
    strokes = []  # (grid time, [(time, string, gain dB, header)], description)
    for bar in range(BARS):
        chord = strings if len(strings) <= 6 else sorted(rnd.sample(strings, 6), key=lambda h: pitch(h[0]))
        for step in range(8):
            down = step % 2 == 0
            if not (bar == 0 and step == 0) and rnd.random() < (0.1 if down else 0.35):
                t += eighth  # a stroke that misses the strings
                continue
            if step == 0:
                gain = rnd.uniform(-3.0, 0.0)
            else:
                gain = rnd.uniform(-6.0, -1.0) if down else rnd.uniform(-11.0, -5.0)
            if down:
                struck = list(range(rnd.randint(0, 2), len(chord)))
                apart = rnd.uniform(0.003, 0.010)
            else:
                struck = list(reversed(range(len(chord) - rnd.randint(3, 4), len(chord))))
                apart = rnd.uniform(0.002, 0.007)
            start = t + (rnd.uniform(-0.005, 0.005) if strokes else 0.0)
            hits = []
            for k, string in enumerate(struck):
                when = start + k * apart + (rnd.uniform(-0.0008, 0.0008) if k else 0.0)
                hits.append((when, string, gain + rnd.uniform(-1.5, 1.5), chord[string]))
            strokes.append((t, hits, "%s %d strings %.1f ms apart" % ("down" if down else "up", len(hits),
                                                                    1000 * apart)))
            t += eighth
    total = int((t + 2.0) * RATE)
    mix = [0.0] * total
    fade = int(0.01 * RATE)
    struck_at = [(when, string) for _, hits, _ in strokes for when, string, _, _ in hits]
    rows = []
    for grid, hits, description in strokes:
        first_attack = None
        for when, string, gain, header in hits:
            note, first = trimmed(*loaded(data, pool, header, scratch))
            begin = int(round(when * RATE))
            length = min(len(note), 3 * RATE, total - begin)
            later = [w for w, s in struck_at if s == string and w > when]
            if later:
                length = min(length, int(round(later[0] * RATE)) + first - begin)
            g = 10.0 ** (gain / 20.0)
            for k in range(length):
                mix[begin + k] += note[k] * g * min(1.0, (length - 1 - k) / fade)
            first_attack = begin + first if first_attack is None else min(first_attack, begin + first)
        rows.append((first_attack, grid, hits[0][2], description))
    return name, normalized(mix), rows


def palm_mute(note, at):
    """The note from `at` on, damped by the palm: the top of it first (a
    one-pole low-pass closing from 6 kHz to 150 Hz over 40 ms) and all of it
    by 60 dB within 80 ms; 120 ms long."""
    out = []
    y = 0.0
    warm = int(0.005 * RATE)
    for k in range(-warm, int(0.12 * RATE)):
        v = note[at + k] if at + k < len(note) else 0.0
        after = max(0, k) / RATE
        cutoff = 150.0 * (6000.0 / 150.0) ** max(0.0, 1.0 - after / 0.04)
        y += (1.0 - math.exp(-2.0 * math.pi * cutoff / RATE)) * (v - y)
        if k >= 0:
            out.append(y * 10.0 ** (-3.0 * after / 0.08))
    return out


def build_endings(ending, data, pool, headers, scratch, offset):
    """Loud notes apart, each ended by a 10 ms fade or a palm mute."""
    name, prefixes, seed, count = ending
    rnd = random.Random(seed + 1000 * offset)
    chosen = sorted(h for p in prefixes for h in family(headers, p) if seconds(h) >= 1.2)
    fade = int(0.01 * RATE)
    t = 0.5
    pieces, rows = [], []
    for _ in range(count):
        header = rnd.choice(chosen)
        note, first = trimmed(*loaded(data, pool, header, scratch))
        hold = rnd.uniform(0.3, min(1.0, len(note) / RATE - 0.2))
        kind = rnd.choice(["fade", "mute"])
        gain = rnd.uniform(-3.0, 0.0)
        begin = int(round(t * RATE))
        at = first + int(hold * RATE)
        if kind == "fade":
            tail = [note[at + k] * (1.0 - k / fade) for k in range(fade)]
        else:
            tail = palm_mute(note, at)
        g = 10.0 ** (gain / 20.0)
        pieces.append((begin, [v * g for v in note[:at] + tail]))
        rows.append((begin + first, t, gain, header[0], (begin + at) / RATE, kind))
        t = (begin + at + len(tail)) / RATE + rnd.uniform(0.4, 0.8)
    mix = [0.0] * int((t + 0.5) * RATE)
    for begin, piece in pieces:
        mix[begin:begin + len(piece)] = piece
    return name, normalized(mix), rows


def slug(text):
    return re.sub(r"[^a-z0-9]+", "_", text.lower().replace("#", "s")).strip("_")


def build_held(held, data, pool, headers, scratch, offset):
    """Single notes held as long as their sample lasts (at most 6 s), the last
    0.5 s let go by 60 dB; 0.5 s before, 1 s of silence after. Each through
    the clippers in turn (or clean)."""
    style, prefixes, clippers, seed, count = held
    rnd = random.Random(seed + 1000 * offset)
    chosen = sorted(h for p in prefixes for h in family(headers, p) if seconds(h) >= 1.4)
    out = []
    for i, header in enumerate(rnd.sample(chosen, count)):
        note, first = trimmed(*loaded(data, pool, header, scratch))
        note = note[:6 * RATE]
        release = int(0.5 * RATE)
        for k in range(release):
            note[len(note) - release + k] *= 10.0 ** (-3.0 * k / release)
        lead = int(0.5 * RATE)
        mix = [0.0] * lead + note + [0.0] * RATE
        clipper = clippers[i % len(clippers)]
        source = header[0]
        if clipper:
            gain, cutoff = rnd.uniform(24.0, 40.0), rnd.uniform(3500.0, 5500.0)
            mix = drive(mix, clipper, gain, cutoff, scratch)
            source += " / %s clipper %.1f dB / low-pass %.0f Hz" % (clipper, gain, cutoff)
            name = "%s-%d_%s_%s" % (style, i + 1, clipper, slug(header[0]))
        else:
            mix = normalized(mix)
            name = "%s-%d_%s" % (style, i + 1, slug(header[0]))
        out.append((name, mix, [(lead + first, lead / RATE, 0.0, source)]))
    return out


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
        endings = any(len(row) > 4 for row in rows)
        f.write("onset_s,onset_sample,grid_s,gain_db,source_sample%s\n" % (",end_s,ending" if endings else ""))
        for onset, grid, gain, sample, *ending in rows:
            f.write("%.6f,%d,%.4f,%.1f,%s" % (onset / RATE, onset, grid, gain, sample))
            f.write(",%.6f,%s\n" % tuple(ending) if ending else "\n")
    os.replace(csv + ".part", csv)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    font = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/sounds/sf2/FluidR3_GM.sf2"
    offset = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    os.makedirs(folder, exist_ok=True)
    data, pool, headers = read_soundfont(font)
    built = {}

    def emit(name, mix, rows):
        write(folder, name, mix, rows)
        built[name] = (mix, rows)
        print("%s: %d onsets, %.1f s" % (name, len(rows), len(mix) / RATE))

    with tempfile.TemporaryDirectory() as scratch:
        for sequence in SEQUENCES:
            emit(*build(sequence, data, pool, headers, scratch, offset))
        for strum in STRUMS:
            emit(*build_strum(strum, data, pool, headers, scratch, offset))
        for ending in ENDINGS:
            emit(*build_endings(ending, data, pool, headers, scratch, offset))
        for name, source, clipper, seed in DRIVES:
            rnd = random.Random(seed + 1000 * offset)
            gain, cutoff = rnd.uniform(24.0, 40.0), rnd.uniform(3500.0, 5500.0)
            sequence = [q for q in SEQUENCES if q[0] == source]
            if sequence:
                _, mix, rows = build(sequence[0], data, pool, headers, scratch, offset, stops=True)
            else:
                mix, rows = built[source]
            how = " / %s clipper %.1f dB / low-pass %.0f Hz" % (clipper, gain, cutoff)
            emit(name, drive(mix, clipper, gain, cutoff, scratch),
                 [(onset, grid, g, sample + how, *ending) for onset, grid, g, sample, *ending in rows])
        for held in HELD:
            for name, mix, rows in build_held(held, data, pool, headers, scratch, offset):
                emit(name, mix, rows)


if __name__ == "__main__":
    main()
