// Small pieces of arithmetic the stages share. Internal to the engine.
#pragma once

#include <climits>
#include <cmath>
#include <cstring>

namespace quorvel::arithmetic
{

constexpr float piF = 3.1415927f;
constexpr double piD = 3.141592653589793;

// Comparisons written so that a NaN falls to the bound: for every ordinary
// value they are exactly std::max / std::min / std::clamp.
inline float atLeast (float v, float lo) { return v > lo ? v : lo; }
inline float atMost (float v, float hi) { return v < hi ? v : hi; }
inline float clampTo (float v, float lo, float hi) { return atMost (atLeast (v, lo), hi); }

inline bool finite (float v) { return std::isfinite (v); }
inline bool finite (double v) { return std::isfinite (v); }

// fmod (a, period) for a >= 0, exactly: fmod returns a itself below one
// period, and a - period is exact below two (the two are within a factor of
// two of each other). Anything else takes the library call.
inline double wrapOnce (double a, double period)
{
    if (a >= 0.0 && a < period) return a;
    if (a >= period && a < 2.0 * period) return a - period;
    return std::fmod (a, period);
}

// The sign of a zero must survive where a value is replaced by an exact zero.
inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// A frame counter that stops at the top of its range instead of wrapping.
inline int countUp (int n) { return n < INT_MAX ? n + 1 : n; }

// One-pole smoothing coefficient for a time constant in seconds, formed in
// double and rounded to float.
inline float onePole (double rate, double seconds)
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (rate * seconds)));
}

} // namespace quorvel::arithmetic
