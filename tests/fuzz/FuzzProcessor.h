// What the processor fuzz targets share: the framework started once, one
// processor that lives for the whole run, and a fixed starting point that every
// input begins from.
#pragma once

#include "FuzzCheck.h"
#include "PluginProcessor.h"

#include <cmath>

namespace quorvel::fuzz
{

using P = QuorvelProcessor;

// A value for every parameter, none of them its default, so that a load that
// changes a parameter is always seen.
inline constexpr float startValues[P::parameterCount] = {
    0.15f, 0.85f, 6.0f, -50.0f, 0.3f, 60.0f, 200.0f, 20.0f, 30.0f, 700.0f, 0.6f, 0.2f, 0.7f, 0.4f, -6.0f,
    1.0f,  3.0f,  2.0f, 1.0f,   0.0f, 1.0f,  2.0f,   140.0f, 20.0f, 21.0f, 130.0f, 40.0f, 1.0f,
};

// The framework (message manager and all) for the whole run, and one processor.
// Neither is ever destroyed: the run ends with the process.
inline QuorvelProcessor& processor()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* p = [] {
        auto* q = new QuorvelProcessor();
        q->setRateAndBufferSizeDetails (48000.0, 512);
        q->prepareToPlay (48000.0, 512);
        return q;
    }();
    (void) framework;
    return *p;
}

inline void setStartValues (QuorvelProcessor& p)
{
    for (int i = 0; i < P::parameterCount; ++i)
        p.set (static_cast<P::Parameter> (i), startValues[i]);
    p.resetPending = false;
    p.requests = 0;
    p.learn = -1;
}

// The assignments hold -1 or a control number: a whole number, up to 127 for
// X and Y (they learn controllers only) and up to 255 for touch and panic.
inline void checkAssignments (const QuorvelProcessor& p)
{
    for (const auto a : { P::ccX, P::ccY, P::ccTouch, P::ccPanic })
    {
        const float v = p.raw[a]->load();
        const float top = a == P::ccX || a == P::ccY ? 127.0f : 255.0f;
        FUZZ_CHECK (v == -1.0f || (v >= 0.0f && v <= top && v == std::floor (v)), "%s holds %g", P::id (a),
                    (double) v);
    }
}

} // namespace quorvel::fuzz
