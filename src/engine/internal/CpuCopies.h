// The engine's hot code is built twice, inside one translation unit: for the
// plain x86-64 baseline and for processors with SSE4.1 (rounding in one
// instruction). The two entry points (Engine::processBlock's two copies) are
// the engine's only functions with a target of their own; every stage is
// forced inline into both, so each copy is whole, and whatever they call
// beyond that stays baseline code, so nothing runs on a processor that lacks
// SSE4.1. Both copies give the same bits. No file is compiled twice with
// different flags: that would give two definitions of the same inline
// functions, and the linker would keep either.
//
// The "Pick transient" detector, which the engine calls, is built the same
// way in its own file: its pass over a run of frames and its spectral
// analysis once for the baseline and once for AVX2 (vectors twice as wide,
// which its transform and the analysis of its bins fill), lane by lane the
// very same arithmetic.
//
// Internal to the engine and its tests.
#pragma once

#include "Engine.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_SSE41_COPY 1
#define QUORVEL_SSE41 __attribute__ ((target ("sse4.1")))
#define QUORVEL_AVX2_COPY 1
#define QUORVEL_AVX2 __attribute__ ((target ("avx2")))
#else
#define QUORVEL_SSE41_COPY 0
#define QUORVEL_SSE41
#define QUORVEL_AVX2_COPY 0
#define QUORVEL_AVX2
#endif
#define QUORVEL_INLINE inline __attribute__ ((always_inline))

namespace quorvel
{

// Chooses the copy an engine runs; tests set the baseline to compare the two.
struct EngineCopies
{
    static void runSse41 (Engine& engine, bool sse41) { engine.useSse41 = sse41; }
    static bool runsSse41 (const Engine& engine) { return engine.useSse41; }
};

// The same for the "Pick transient" detector.
struct DetectorCopies
{
    static void runAvx2 (PickDetector& detector, bool avx2) { detector.useAvx2 = detector.deviation.useAvx2 = avx2; }
    static bool runsAvx2 (const PickDetector& detector) { return detector.useAvx2; }
};

} // namespace quorvel
