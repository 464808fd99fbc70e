// The LV2 plug-ins' run allocates nothing: thousands of host blocks of every
// size (one frame, odd sizes, larger than any block prepared for) with MIDI,
// learn, the host's tempo, moves of the control ports, bypass switches and a
// restored state, counted by the replaced allocator.
#include "AllocationCounter.h"
#include "Lv2Host.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace
{
using P = QuorvelProcessor::Parameter;
using quorvel::test::AllocationScope;
using quorvel::test::Features;
using quorvel::test::Lv2Host;

struct Case
{
    const char* uri;
    Features features;
};

TEST (Lv2NoAllocation, RunWithEverythingHappening)
{
    const Case cases[] = { { quorvel::lv2::stereoUri, { true, 0 } }, { quorvel::lv2::monoUri, { true, 512 } },
                           { quorvel::lv2::stereoUri, { false, 0 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.uri) + (c.features.map ? " with a map" : " without features"));
        constexpr double rate = 48000.0;
        quorvel::test::UridMap map;
        Lv2Host host (c.uri, rate, c.features, &map);
        ASSERT_TRUE (host.ready());
        host.port (P::ccTouch) = 128 + 60;
        host.port (P::repeat) = 1.0f;

        quorvel::test::StoredState state;
        if (c.features.map)
            ASSERT_EQ (host.store (state), LV2_STATE_SUCCESS);

        const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.5, 0.6f, 0.01);
        const std::vector<std::vector<float>> input (static_cast<std::size_t> (host.layout.channels), note);
        auto output = input;
        constexpr uint32_t sizes[] = { 1, 64, 333, 1024, 9000 };
        {
            // The host's thread only: the framework's timers run and may
            // allocate meanwhile on the framework's own thread.
            AllocationScope scope (AllocationScope::Threads::thisOne);
            std::size_t at = 0;
            for (int b = 0; b < 3000; ++b)
            {
                const auto frames = sizes[static_cast<std::size_t> (b) % std::size (sizes)];
                if (at + frames > note.size())
                    at = 0;
                host.port (P::decay) = static_cast<float> (100 + (b * 37) % 900);
                host.port (P::sound) = static_cast<float> (b % 6);
                host.enabled = b % 200 < 150 ? 1.0f : 0.0f;
                if (b % 50 == 7)
                    host.processor().learn.store (0);
                host.midi (0, 0xB0, 74, static_cast<uint8_t> ((b * 5) % 128));
                host.midi (frames / 2, b % 10 < 5 ? 0x90 : 0x80, 60, 100);
                host.midi (frames - 1, 0xE0, 0, 64); // pitch bend: ignored
                host.tempo (0, 80.0f + static_cast<float> (b % 100));
                if (b % 400 == 399)
                    host.midi (0, 0xB0, 120, 0); // panic
                host.run (input, output, at, frames, b % 2 == 0);
                at += frames;
            }
            EXPECT_EQ (scope.allocations(), 0u);
        }
        // A restore (on the host's thread) between runs, then more runs.
        if (c.features.map)
            ASSERT_EQ (host.restore (state), LV2_STATE_SUCCESS);
        {
            AllocationScope scope (AllocationScope::Threads::thisOne);
            for (int b = 0; b < 100; ++b)
                host.run (input, output, 0, 256);
            EXPECT_EQ (scope.allocations(), 0u);
        }
    }
}

} // namespace
