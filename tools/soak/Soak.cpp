// Soak: minutes of audio through the processor, much faster than real time,
// with everything a session throws at it every few blocks: automation of every
// parameter, MIDI notes and controllers (learned ones and panics included),
// punch and clear requests, learn, presets, and saving and loading the state.
//
//   quorvel_soak [minutes per rate = 60] [seed = 1] [rates = 44100,48000,96000]
//
// For each rate it prints the frames processed, the largest output, the count
// of non-finite or out-of-range output samples and the resident memory after
// the first minute and at the end. It exits non-zero when any output sample is
// non-finite or outside [-1, 1], or when the resident memory grew after the
// first minute.
#include "PluginProcessor.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// AddressSanitizer holds freed memory in quarantine, so under it resident
// memory grows by design and says nothing about the processor.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_SOAK_UNDER_ASAN 1
#endif
#endif

namespace
{
using P = QuorvelProcessor;

// Resident and peak resident memory of this process, in KiB.
long statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string key = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::strtol (line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// A guitar played loosely: notes of random pitch, level and length, with a
// little noise between them, now and then a burst that clips, now and then
// silence long enough for the detector to re-arm.
class Guitar
{
public:
    Guitar (double rateIn, std::uint32_t seed) : rate (rateIn), random (seed) { next(); }

    float sample()
    {
        if (left-- <= 0)
            next();
        const double t = static_cast<double> (age++) / rate;
        const double w = 2.0 * M_PI * hz * t;
        const double s = level * std::exp (-t / decay) * (std::sin (w) + 0.4 * std::sin (2.0 * w) + 0.2 * std::sin (3.0 * w));
        return static_cast<float> (s) + noise (random);
    }

private:
    void next()
    {
        std::uniform_real_distribution<double> u (0.0, 1.0);
        hz = 82.0 * std::pow (2.0, u (random) * 3.0);
        level = u (random) < 0.1 ? 0.0 : (u (random) < 0.05 ? 3.0 : 0.05 + 0.6 * u (random));
        decay = 0.05 + 0.8 * u (random);
        left = static_cast<long> (rate * (0.05 + 1.5 * u (random)));
        age = 0;
    }

    double rate;
    std::mt19937 random;
    std::uniform_real_distribution<float> noise { -0.002f, 0.002f };
    double hz = 110.0, level = 0.5, decay = 0.3;
    long left = 0, age = 0;
};

struct Figures
{
    long long frames = 0;
    float largest = 0.0f;
    long long nonFinite = 0;
    long long outOfRange = 0;
    long rssAfterFirstMinute = 0;
    long rssAtEnd = 0;
    long peakRss = 0;
    double seconds = 0.0;
};

Figures soak (double rate, double minutes, std::uint32_t seed)
{
    Figures f;
    P p;
    p.setRateAndBufferSizeDetails (rate, 2048);
    p.prepareToPlay (rate, 2048);
    p.set (P::ccX, 20.0f);
    p.set (P::ccY, 21.0f);
    p.set (P::ccTouch, 188.0f);
    p.set (P::ccPanic, 30.0f);

    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    Guitar guitar (rate, seed * 7919u + 1u);
    juce::AudioBuffer<float> buffer (2, 2048);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    juce::MemoryBlock state;

    const auto total = static_cast<long long> (minutes * 60.0 * rate);
    const auto oneMinute = static_cast<long long> (60.0 * rate);
    const auto start = std::chrono::steady_clock::now();
    long long block = 0;
    while (f.frames < total)
    {
        const int length = static_cast<int> (std::min<long long> (total - f.frames, 32 + random() % 2017));
        buffer.setSize (2, length, false, false, true);
        for (int i = 0; i < length; ++i)
        {
            const float s = guitar.sample();
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s * 0.9f);
        }

        // Every few blocks, something happens.
        if (block % 3 == 0)
        {
            // Host automation of a few parameters at a time, so that every one
            // of them moves many times over a minute.
            for (int k = 0; k < 3; ++k)
                p.ranged[random() % P::parameterCount]->setValueNotifyingHost (unit (random));
            // The assignments stay on controllers the MIDI below uses.
            p.set (P::ccX, 20.0f);
            p.set (P::ccY, 21.0f);
        }
        if (block % 4 == 1)
        {
            const juce::uint8 kinds[] = { 0xB0, 0xB0, 0x90, 0x80, 0xE0, 0xC0 };
            const juce::uint8 numbers[] = { 20, 21, 30, 60, 61, 1, 120, 123, 74 };
            for (int k = 0; k < 1 + static_cast<int> (random() % 4); ++k)
            {
                const juce::uint8 bytes[3] = { kinds[random() % std::size (kinds)], numbers[random() % std::size (numbers)],
                                               static_cast<juce::uint8> (random() % 128) };
                midi.addEvent (bytes, 3, static_cast<int> (random() % static_cast<unsigned> (length + 16)));
            }
        }
        switch (random() % 64)
        {
            case 0: p.requests.fetch_or (P::punchNow); break;
            case 1: p.requests.fetch_or (P::clearPanic); break;
            case 2: p.learn.store (static_cast<int> (random() % 5) - 1); break;
            case 3: p.preset (static_cast<int> (random() % 6)); break;
            case 4:
                p.getStateInformation (state);
                p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                break;
            case 5: p.processBlockBypassed (buffer, midi); break;
            default: break;
        }

        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const float s = buffer.getSample (ch, i);
                if (! std::isfinite (s))
                    ++f.nonFinite;
                else if (std::abs (s) > 1.0f)
                    ++f.outOfRange;
                else
                    f.largest = std::max (f.largest, std::abs (s));
            }

        const bool crossesFirstMinute = f.frames < oneMinute && f.frames + length >= oneMinute;
        f.frames += length;
        if (crossesFirstMinute)
            f.rssAfterFirstMinute = statusKiB ("VmRSS");
        ++block;
    }
    f.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    f.rssAtEnd = statusKiB ("VmRSS");
    f.peakRss = statusKiB ("VmHWM");
    if (f.rssAfterFirstMinute == 0)
        f.rssAfterFirstMinute = f.rssAtEnd;
    return f;
}
} // namespace

int main (int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof (argv[1]) : 60.0;
    const auto seed = static_cast<std::uint32_t> (argc > 2 ? std::strtoul (argv[2], nullptr, 10) : 1);
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    if (argc > 3)
    {
        rates.clear();
        const auto text = juce::StringArray::fromTokens (argv[3], ",", "");
        for (const auto& r : text)
            rates.push_back (r.getDoubleValue());
    }

    juce::ScopedJuceInitialiser_GUI framework;
    // Memory the allocator keeps for reuse may show as a few pages of noise;
    // anything beyond this is growth.
    constexpr long slackKiB = 512;
    bool failed = false;
    for (const double rate : rates)
    {
        const auto f = soak (rate, minutes, seed);
        const double audioSeconds = static_cast<double> (f.frames) / rate;
        const long growth = f.rssAtEnd - f.rssAfterFirstMinute;
        std::printf ("soak %.0f Hz: %lld frames (%.1f min of audio) in %.1f s (%.0fx real time); largest output %.6f; "
                     "non-finite %lld, out of range %lld; RSS after first minute %ld KiB, at end %ld KiB (growth %ld KiB), "
                     "peak %ld KiB\n",
                     rate, f.frames, audioSeconds / 60.0, f.seconds, audioSeconds / std::max (f.seconds, 1e-9),
                     static_cast<double> (f.largest), f.nonFinite, f.outOfRange, f.rssAfterFirstMinute, f.rssAtEnd,
                     growth, f.peakRss);
        std::fflush (stdout);
        if (f.nonFinite != 0 || f.outOfRange != 0)
            failed = true;
#ifdef QUORVEL_SOAK_UNDER_ASAN
        std::printf ("soak: built with AddressSanitizer, memory growth not judged\n");
#else
        if (growth > slackKiB)
            failed = true;
#endif
    }
    std::printf (failed ? "soak: FAILED\n" : "soak: passed\n");
    return failed ? 1 : 0;
}
