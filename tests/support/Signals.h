// Small synthetic guitar-like signals for tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel::test
{

// A plucked string: an abrupt attack, a few harmonics, an exponential decay.
// Mono, `seconds` long, starting with `lead` seconds of silence.
inline std::vector<float> pluckedNote (double rate, double hz = 196.0, double seconds = 1.0,
                                       float peak = 0.5f, double lead = 0.0, double decaySeconds = 0.35)
{
    const auto total = static_cast<std::size_t> (seconds * rate);
    const auto start = static_cast<std::size_t> (lead * rate);
    std::vector<float> out (total, 0.0f);
    for (std::size_t i = start; i < total; ++i)
    {
        const double t = static_cast<double> (i - start) / rate;
        const double w = 2.0 * M_PI * hz * t;
        const double s = std::sin (w) + 0.5 * std::sin (2.0 * w) + 0.25 * std::sin (3.0 * w);
        out[i] = static_cast<float> (peak / 1.75 * s * std::exp (-t / decaySeconds));
    }
    return out;
}

// A steady sine that starts at full level in its first sample.
inline std::vector<float> steadyTone (double rate, double hz, double seconds, float amplitude,
                                      double lead = 0.0)
{
    const auto total = static_cast<std::size_t> (seconds * rate);
    const auto start = static_cast<std::size_t> (lead * rate);
    std::vector<float> out (total, 0.0f);
    for (std::size_t i = start; i < total; ++i)
        out[i] = static_cast<float> (amplitude * std::sin (2.0 * M_PI * hz * static_cast<double> (i - start) / rate));
    return out;
}

// Repeatable white noise in [-amplitude, amplitude): one value per frame and
// channel, so a test can recompute exactly what it fed in.
inline float noise (std::uint32_t frame, int channel, float amplitude)
{
    std::uint32_t h = frame * 2654435761u + static_cast<std::uint32_t> (channel) * 0x9E3779B9u + 0x7F4A7C15u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return amplitude * (static_cast<float> (h >> 8) / 8388608.0f - 1.0f);
}

} // namespace quorvel::test
