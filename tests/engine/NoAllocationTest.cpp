// process() and processBlock() must never touch the heap: a guitarist's host
// would glitch.
#include "AllocationCounter.h"
#include "Engine.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using quorvel::Engine;

// Runs `play` once under every pick detector, trigger mode, source, voice and
// shape, with a panic after each voice's shapes; returns the punches fired.
template <typename Play>
int underEverySetting (Engine& engine, Engine::Controls& c, Play play)
{
    int fired = 0;
    for (int detector = 0; detector < 2; ++detector)
        for (int mode = 0; mode < 3; ++mode)
            for (int source = 0; source < 2; ++source)
                for (int sound = 0; sound < 6; ++sound)
                    for (int shape = 0; shape < 5; ++shape)
                    {
                        c.detector = detector; // both pick detectors, and switching between them
                        c.triggerMode = mode;
                        c.source = source;
                        c.sound = sound;
                        c.shape = shape;
                        play();
                        if (shape == 4)
                        {
                            fired += engine.punchCount.load();
                            engine.reset(); // a panic between runs
                        }
                    }
    return fired;
}

// Repeats at their fastest, so that the held pad fires too.
Engine::Controls repeating()
{
    Engine::Controls c;
    c.repeat = true;
    c.rate = 2;
    c.tempo = 300.0f;
    return c;
}

TEST (RealTime, ProcessNeverAllocates)
{
    const double rate = 48000.0;
    const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.25, 0.6f, 0.01);

    Engine engine;
    engine.prepare (rate);
    Engine::Controls c = repeating();

    std::size_t frames = 0;
    int probed = 0;
    quorvel::test::AllocationScope scope;
    const int fired = underEverySetting (engine, c, [&] {
        for (std::size_t i = 0; i < note.size(); ++i)
        {
            c.touch = (i / 2000) % 2 == 1; // presses, holds (repeats) and releases
            c.x = static_cast<float> (i % 997) / 997.0f;
            if (i % 3001 == 0)
                engine.requestPunch();
            engine.process ({ note[i], -note[i] }, c);
            if (i % 256 == 0)
                probed += engine.takeProbe().fires; // the pick view's read-out, as the processor takes it
            ++frames;
        }
    });

    EXPECT_EQ (scope.allocations(), 0u) << "over " << frames << " frames";
    EXPECT_GT (fired, 100); // the runs really fired punches
    EXPECT_GT (probed, 100);
}

TEST (RealTime, ProcessBlockNeverAllocates)
{
    const double rate = 48000.0;
    const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.25, 0.6f, 0.01);
    std::vector<float> left (note), right (note.size());
    for (std::size_t i = 0; i < note.size(); ++i)
        right[i] = -note[i];
    std::vector<float> outL (note.size()), outR (note.size());

    Engine engine;
    engine.prepare (rate);
    Engine::Controls c = repeating();

    int probed = 0;
    quorvel::test::AllocationScope scope;
    const int fired = underEverySetting (engine, c, [&] {
        // Runs of many lengths, stereo and a doubled mono guitar in place.
        const int size = static_cast<int> (note.size());
        for (int at = 0, n = 1; at < size; at += n, n = n * 3 % 1021 + 1)
        {
            n = std::min (n, size - at);
            c.touch = (at / 2000) % 2 == 1;
            c.x = static_cast<float> (at % 997) / 997.0f;
            if (at % 7 == 0)
                engine.requestPunch();
            if (c.shape % 2 == 0)
                engine.processBlock (&left[at], &right[at], &outL[at], &outR[at], n, c);
            else
                engine.processBlock (&outL[at], &outL[at], &outL[at], nullptr, n, c);
            probed += engine.takeProbe().fires;
        }
    });

    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_GT (fired, 100);
    EXPECT_GT (probed, 100);
}

// The counter itself must see what it is meant to see.
TEST (RealTime, CounterSeesAnAllocation)
{
    quorvel::test::AllocationScope scope;
    auto* p = new std::vector<int> (100);
    delete p;
    EXPECT_GE (scope.allocations(), 2u);
}
