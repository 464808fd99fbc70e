#!/usr/bin/env python3
"""WAV helpers for the jalv test, standard library only.

  recording.py pluck OUT.wav        writes a 2 s plucked note (48 kHz, mono, 24-bit)
  recording.py check REC.wav IN.wav checks that a recording of the plug-in's
                                    output is finite, not silent, and not a
                                    plain copy of the input at some gain
"""
import math
import struct
import sys


def read_wav(path):
    """Returns (rate, channels) with one list of floats per channel."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF/WAVE file")
    fmt = None
    samples = None
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE:  # extensible: the sub-format's first two bytes are the tag
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    width = bits // 8
    count = len(samples) // width
    if tag == 3 and bits == 32:
        values = struct.unpack(f"<{count}f", samples[:count * 4])
    elif tag == 3 and bits == 64:
        values = struct.unpack(f"<{count}d", samples[:count * 8])
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{count}h", samples[:count * 2])]
    elif tag == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, count * 3, 3)]
    elif tag == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack(f"<{count}i", samples[:count * 4])]
    else:
        raise ValueError(f"{path}: unsupported sample format {tag}/{bits} bits")
    frames = len(values) // channels
    return rate, [list(values[c:frames * channels:channels]) for c in range(channels)]


def write_pluck(path, rate=48000, seconds=2.0, lead=0.25, hz=293.66):
    frames = int(rate * seconds)
    out = bytearray()
    for i in range(frames):
        t = i / rate - lead
        s = 0.0
        if t >= 0.0:
            w = 2.0 * math.pi * hz * t
            s = 0.5 / 1.75 * (math.sin(w) + 0.5 * math.sin(2 * w) + 0.25 * math.sin(3 * w)) * math.exp(-t / 0.35)
        out += int(round(s * 8388607)).to_bytes(3, "little", signed=True)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(out), b"WAVE", b"fmt ", 16, 1, 1, rate,
                         rate * 3, 3, 24, b"data", len(out))
    with open(path, "wb") as f:
        f.write(header + out)


def onset(x, level):
    return next((i for i, v in enumerate(x) if abs(v) >= level), None)


def check(recording, source):
    rate, channels = read_wav(recording)
    _, (dry, *_) = read_wav(source)
    problems = []
    frames = len(channels[0]) if channels else 0
    print(f"recording: {len(channels)} channels, {frames} frames at {rate} Hz")
    if rate != 48000:
        problems.append(f"rate {rate}, expected 48000")
    if len(channels) != 2:
        problems.append(f"{len(channels)} channels, expected 2")
    for c, x in enumerate(channels):
        bad = sum(1 for v in x if not math.isfinite(v))
        finite = [v for v in x if math.isfinite(v)]
        peak = max((abs(v) for v in finite), default=0.0)
        rms = math.sqrt(sum(v * v for v in finite) / max(1, len(finite)))
        print(f"channel {c + 1}: peak {peak:.4f}, rms {rms:.5f}, non-finite samples {bad}")
        if bad:
            problems.append(f"channel {c + 1} has {bad} non-finite samples")
        if peak < 0.01:
            problems.append(f"channel {c + 1} is silent (peak {peak:.6f})")
    if not problems:
        # Line the recording up with the dry note by their first loud sample,
        # look for the best fit of the dry note at any gain over a few
        # neighbouring offsets, and demand that much of the output is left
        # over: a pass-through (bypassed or unprocessed) leaves almost nothing.
        wet = channels[0]
        a, b = onset(dry, 0.05), onset(wet, 0.01)
        if a is None or b is None:
            problems.append("no note onset found")
        else:
            n = int(0.25 * rate)
            best = None
            for lag in range(-64, 65):
                s = b + lag
                if s < 0 or s + n > len(wet) or a + n > len(dry):
                    continue
                d, w = dry[a:a + n], wet[s:s + n]
                dd = sum(v * v for v in d)
                dw = sum(p * q for p, q in zip(d, w))
                ww = sum(v * v for v in w)
                g = dw / dd if dd > 0 else 0.0
                residual = math.sqrt(max(0.0, ww - g * dw) / ww) if ww > 0 else 0.0
                if best is None or residual < best[0]:
                    best = (residual, lag, g)
            if best is None:
                problems.append("recording too short to compare with the input")
            else:
                print(f"best fit of the dry note: gain {best[2]:.3f}, residual {best[0]:.3f} of the output")
                if best[0] < 0.1:
                    problems.append("the output is the input at some gain: not processed")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "pluck":
        write_pluck(sys.argv[2])
        sys.exit(0)
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
