// The pick view's read-out: what the detector heard since it was last taken,
// the same through both paths and under both detectors.
#include "Engine.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using quorvel::Engine;
using quorvel::Probe;

namespace
{

// A picked note after silence: the string's partials and a short click.
std::vector<float> pickedNote (double rate)
{
    auto out = quorvel::test::pluckedNote (rate, 196.0, 0.4, 0.4f, 0.1);
    const auto start = static_cast<std::size_t> (0.1 * rate);
    for (std::size_t i = start; i < start + static_cast<std::size_t> (0.004 * rate); ++i)
        out[i] += static_cast<float> (std::exp (-static_cast<double> (i - start) / (0.0005 * rate)))
                  * quorvel::test::noise (static_cast<std::uint32_t> (i), 0, 0.4f);
    return out;
}

// Plays a mono signal doubled into both inputs, through process() frame by
// frame or through processBlock() in blocks of 256.
void play (Engine& engine, const std::vector<float>& mono, const Engine::Controls& c, bool staged)
{
    if (! staged)
    {
        for (float s : mono)
            engine.process ({ s, s }, c);
        return;
    }
    std::vector<float> out (mono.size());
    for (std::size_t at = 0; at < mono.size(); at += 256)
    {
        const int n = static_cast<int> (std::min<std::size_t> (256, mono.size() - at));
        engine.processBlock (&mono[at], &mono[at], &out[at], nullptr, n, c);
    }
}

struct Case
{
    int detector;
    bool staged;
    float needed; // dB at the default sensitivity
};

const Case cases[] = {
    { Engine::levelJump, false, 20.0f * std::log10 (2.8f - 1.4f * 0.65f) },
    { Engine::levelJump, true, 20.0f * std::log10 (2.8f - 1.4f * 0.65f) },
    { Engine::pickTransient, false, quorvel::PickDetector::riseNeeded (0.65f) },
    { Engine::pickTransient, true, quorvel::PickDetector::riseNeeded (0.65f) },
};

} // namespace

TEST (Probe, SeesOnePickAboveWhatTheDetectorNeedsAndNothingOnSilence)
{
    const double rate = 48000.0;
    const auto note = pickedNote (rate);
    const std::vector<float> silence (static_cast<std::size_t> (0.2 * rate), 0.0f);
    float peak = 0.0f;
    for (float s : note)
        peak = std::max (peak, std::fabs (s));

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "detector " << k.detector << (k.staged ? ", staged" : ", per frame"));
        Engine engine;
        engine.prepare (rate);
        Engine::Controls c;
        c.detector = k.detector;
        c.inputGain = 2.0f;

        play (engine, silence, c, k.staged);
        const Probe quiet = engine.takeProbe();
        EXPECT_EQ (quiet.inputPeak, 0.0f);
        EXPECT_EQ (quiet.level, 0.0f);
        EXPECT_EQ (quiet.rise, 0.0f);
        EXPECT_EQ (quiet.picks, 0);
        EXPECT_EQ (quiet.fires, 0);
        EXPECT_NEAR (quiet.needed, k.needed, 1e-4f); // the bar is shown also while nothing plays

        play (engine, note, c, k.staged);
        const Probe heard = engine.takeProbe();
        EXPECT_EQ (heard.picks, 1);
        EXPECT_EQ (heard.fires, 1);
        EXPECT_GT (heard.rise, heard.needed);
        EXPECT_NEAR (heard.needed, k.needed, 1e-4f);
        EXPECT_FLOAT_EQ (heard.inputPeak, 2.0f * peak); // after the input gain
        EXPECT_GT (heard.level, c.threshold);
        EXPECT_LT (heard.level, heard.inputPeak);

        // Taken: it starts afresh.
        const Probe again = engine.takeProbe();
        EXPECT_EQ (again.picks, 0);
        EXPECT_EQ (again.fires, 0);
        EXPECT_EQ (again.inputPeak, 0.0f);
        EXPECT_EQ (again.rise, 0.0f);
    }
}

// A press of the pad fires without a pick: the probe counts the fire alone.
TEST (Probe, CountsFiresOfEveryTriggerApartFromPicks)
{
    Engine engine;
    engine.prepare (48000.0);
    Engine::Controls c;
    c.touch = true;
    engine.process ({ 0.0f, 0.0f }, c);
    engine.requestPunch();
    engine.process ({ 0.0f, 0.0f }, c);
    const Probe p = engine.takeProbe();
    EXPECT_EQ (p.picks, 0);
    EXPECT_EQ (p.fires, 2);
}
