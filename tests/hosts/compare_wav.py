#!/usr/bin/env python3
"""WAV helpers for the Ardour test, standard library only.

  compare_wav.py stereo IN.wav OUT.wav
      writes IN's first channel on both channels of OUT (32-bit float)
  compare_wav.py compare REFERENCE.wav CHANNEL.wav [CHANNEL.wav ...]
      compares a host's output, one mono file per channel, with a reference
      rendering sample by sample: exit 0 when every sample is identical.
      When they differ it reports the first difference and the largest one,
      and how well they agree once their onsets are lined up (the trace of
      a latency or a shifted block grid): the comparison still fails, but
      says what it found.
  compare_wav.py frames FILE.wav
      prints the sample rate and the number of frames
  compare_wav.py padded IN.wav OUT.wav SECONDS CHANNELS
      writes IN's first channel on CHANNELS channels of OUT (32-bit float)
      after SECONDS of silence
  compare_wav.py aligned REFERENCE.wav RECORDING.wav MIN_FRAMES
      compares a recording that starts at an unknown moment (a live host's
      capture) with a reference rendering: both are lined up on their first
      sample that is not zero, and from there every sample of every channel
      must be identical, over at least MIN_FRAMES frames
"""
import array
import math
import os
import struct
import sys

from recording import read_wav


def write_float(path, rate, channels):
    frames = len(channels[0])
    data = array.array("f", (channels[c][i] for i in range(frames) for c in range(len(channels))))
    if sys.byteorder != "little":
        data.byteswap()
    body = data.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 3,
                         len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32,
                         b"data", len(body))
    with open(path + ".part", "wb") as f:
        f.write(header + body)
    os.replace(path + ".part", path)


def first_difference(a, b):
    return next((i for i, (p, q) in enumerate(zip(a, b)) if p != q), None)


def delay(ref, out, level=1e-3):
    """The delay of out against ref that lines up their first samples above
    level, and the largest difference left over the overlap at that delay."""
    a = next((i for i, v in enumerate(ref) if abs(v) > level), None)
    b = next((i for i, v in enumerate(out) if abs(v) > level), None)
    if a is None or b is None:
        return None
    lag = b - a
    pairs = zip(ref[max(0, -lag):], out[max(0, lag):])
    return lag, max((abs(p - q) for p, q in pairs), default=0.0)


def compare(reference, outputs):
    rate, ref = read_wav(reference)
    got = []
    for path in outputs:
        r, chans = read_wav(path)
        if r != rate:
            print(f"FAIL: {path} runs at {r} Hz, the reference at {rate} Hz")
            return 1
        got.extend(chans)
    if len(got) != len(ref):
        print(f"FAIL: {len(got)} channels against the reference's {len(ref)}")
        return 1
    failed = False
    for c, (a, b) in enumerate(zip(ref, got)):
        n = min(len(a), len(b))
        peak = max((abs(v) for v in b[:n]), default=0.0)
        bad = sum(1 for v in b if not math.isfinite(v))
        i = first_difference(a[:n], b[:n])
        if i is None and len(a) == len(b) and bad == 0:
            print(f"channel {c + 1}: {n} frames identical to the reference (peak {peak:.4f})")
            continue
        failed = True
        if len(a) != len(b):
            print(f"channel {c + 1}: {len(b)} frames, the reference {len(a)}")
        if i is not None:
            worst = max(abs(p - q) for p, q in zip(a[:n], b[:n]))
            print(f"channel {c + 1}: first difference at frame {i} ({b[i]!r} against {a[i]!r}), "
                  f"largest {worst:.3g}, output peak {peak:.4f}")
            if peak == 0.0:
                print(f"channel {c + 1}: the output is silent")
            else:
                lag = delay(a, b)
                if lag is not None:
                    print(f"channel {c + 1}: delayed by {lag[0]} frames to line up the onsets, "
                          f"the largest difference is {lag[1]:.3g}")
        if bad:
            print(f"channel {c + 1}: {bad} non-finite samples")
    return 1 if failed else 0


def aligned(reference, recording, least):
    rate, ref = read_wav(reference)
    r, got = read_wav(recording)
    if r != rate or len(got) != len(ref):
        print(f"FAIL: {recording} has {len(got)} channels at {r} Hz, the reference {len(ref)} at {rate} Hz")
        return 1
    start = lambda x: next((i for i, v in enumerate(x) if v != 0.0), None)
    a, b = start(ref[0]), start(got[0])
    if a is None or b is None:
        print("FAIL: " + ("the reference" if a is None else "the recording") + " is silent")
        return 1
    n = min(len(ref[0]) - a, len(got[0]) - b)
    if n < least:
        print(f"FAIL: only {n} frames after the onset, {least} needed")
        return 1
    for c in range(len(ref)):
        i = first_difference(ref[c][a:a + n], got[c][b:b + n])
        if i is not None:
            worst = max(abs(p - q) for p, q in zip(ref[c][a:a + n], got[c][b:b + n]))
            print(f"FAIL: channel {c + 1} differs {i} frames after the onset "
                  f"({got[c][b + i]!r} against {ref[c][a + i]!r}), largest difference {worst:.3g}")
            return 1
    print(f"{n} frames after the onset identical on {len(ref)} channels")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "padded":
        rate, chans = read_wav(sys.argv[2])
        lead = [0.0] * int(float(sys.argv[4]) * rate)
        write_float(sys.argv[3], rate, [lead + list(chans[0])] * int(sys.argv[5]))
        sys.exit(0)
    if len(sys.argv) == 5 and sys.argv[1] == "aligned":
        sys.exit(aligned(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    if len(sys.argv) == 4 and sys.argv[1] == "stereo":
        rate, chans = read_wav(sys.argv[2])
        write_float(sys.argv[3], rate, [chans[0], chans[0]])
        sys.exit(0)
    if len(sys.argv) >= 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3:]))
    if len(sys.argv) == 3 and sys.argv[1] == "frames":
        rate, chans = read_wav(sys.argv[2])
        print(rate, len(chans[0]) if chans else 0)
        sys.exit(0)
    print(__doc__, file=sys.stderr)
    sys.exit(2)
