// The trapezoidal state-variable filter, one step, written out on its own so
// that tests can check the engine's filter states against a known cutoff and
// input.
#pragma once

#include <algorithm>
#include <cmath>

namespace quorvel::test
{

struct FilterStage
{
    double s1 = 0.0, s2 = 0.0;
};

inline FilterStage referenceStep (FilterStage s, float x, float cutoff, float resonance, double rate)
{
    const float f = std::max (std::min (cutoff, static_cast<float> (rate * 0.4)), 40.0f);
    const double g = std::tan (static_cast<double> (f) * 3.141592653589793 / rate);
    const double k = 2.0 - 1.9 * static_cast<double> (std::clamp (resonance, 0.0f, 0.95f));
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double band = (s.s1 + g * (static_cast<double> (x) - s.s2)) * a1;
    const double low = s.s2 + g * band;
    return { 2.0 * band - s.s1, 2.0 * low - s.s2 };
}

// The larger of the two state differences, relative to the states' size.
inline double relativeGap (const FilterStage& a, const FilterStage& b)
{
    const double scale = std::max ({ std::abs (a.s1), std::abs (a.s2), 1e-3 });
    return std::max (std::abs (a.s1 - b.s1), std::abs (a.s2 - b.s2)) / scale;
}

} // namespace quorvel::test
