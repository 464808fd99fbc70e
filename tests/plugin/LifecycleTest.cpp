// Buses, preparation, bypass and the identity the host sees.
#include "Host.h"
#include "EngineInside.h"

#include <gtest/gtest.h>

namespace
{
using quorvel::test::inside;
using P = QuorvelProcessor;
using juce::AudioChannelSet;
using quorvel::test::preparedProcessor;

// The check only asks whether a layout would be accepted and applies nothing, so one processor can
// answer all cases in turn. Matching mono or stereo on both sides passes; a mixed pair, a wider
// set or a disabled side is refused.
TEST (Lifecycle, BusLayouts)
{
    QuorvelProcessor p;
    struct Case { const char* name; AudioChannelSet in, out; bool accepted; };
    const Case cases[] = {
        { "stereo / stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { "mono / mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { "mono / stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { "stereo / mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { "5.1 / 5.1", AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { "LCR / LCR", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { "disabled / stereo", AudioChannelSet::disabled(), AudioChannelSet::stereo(), false },
        { "stereo / disabled", AudioChannelSet::stereo(), AudioChannelSet::disabled(), false },
        { "disabled / disabled", AudioChannelSet::disabled(), AudioChannelSet::disabled(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        P::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
    }

    // Unlike the disabled / disabled case, which has one bus per direction without channels, this
    // layout's bus lists are empty.
    P::BusesLayout none; // no buses at all
    EXPECT_FALSE (p.checkBusesLayoutSupported (none));
}

TEST (Lifecycle, BusesAreNamedAndStereoByDefault)
{
    QuorvelProcessor p;
    // These are fatal checks because the lines below dereference bus 0 in each direction, which
    // would be null if the bus did not exist.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Guitar");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Punched Guitar");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());

    // setBusesLayout changes the processor itself, so the channel count afterwards shows that the
    // mono layout really took effect.
    P::BusesLayout mono;
    mono.inputBuses.add (AudioChannelSet::mono());
    mono.outputBuses.add (AudioChannelSet::mono());
    EXPECT_TRUE (p.setBusesLayout (mono));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
}

TEST (Lifecycle, PrepareSizesTheEngine)
{
    // Each expected size is 0.7 s at the engine's rate plus 8 frames: 0.7 * 48000 + 8 = 33608. A
    // host rate of 4000 is raised to 8000 first, which gives 5600 + 8 = 5608.
    struct Case { double rate; double engineRate; int size; };
    const Case cases[] = { { 4000, 8000, 5608 }, { 44100, 44100, 30878 }, { 48000, 48000, 33608 } };
    // The processor is shared by all cases on purpose: from the second pass on, prepareToPlay
    // meets buffers and state left from another rate.
    QuorvelProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // Leave traces that the next preparation must clear.
        if (inside (p.engine).memory.bufferSize() > 0)
        {
            // The size check above keeps this indexing off buffers that have not been allocated
            // yet, as may be so on the first pass. The count and the quiet flag are therefore
            // dirtied only together with the audio memory.
            inside (p.engine).memory.history[0][3] = 0.5f;
            inside (p.engine).memory.body[1][2] = 0.25f;
            p.engine.punchCount = 4;
            inside (p.engine).triggers.waitForQuiet = true;
        }
        p.panicHeld = true;
        p.prepareToPlay (c.rate, 64);
        EXPECT_EQ (inside (p.engine).sampleRate, c.engineRate);
        for (const auto* buffers : { &inside (p.engine).memory.history, &inside (p.engine).memory.body })
            for (const auto& b : *buffers)
            {
                EXPECT_EQ (static_cast<int> (b.size()), c.size);
                // As many zeros as samples means that nothing survived, neither the 0.5 and 0.25
                // planted above nor audio from a former size.
                EXPECT_EQ (std::count (b.begin(), b.end(), 0.0f), c.size);
            }
        EXPECT_EQ (p.engine.punchCount.load(), 0);
        EXPECT_FALSE (p.engine.waitingForQuiet());
        EXPECT_FALSE (p.panicHeld);
        EXPECT_EQ (p.getLatencySamples(), 0);
    }
}

// Bypass must leave the audio alone yet still drop the engine's punch state, so that nothing old
// resumes afterwards. The engine is dirtied by hand, because one default block would not reach all
// these states.
TEST (Lifecycle, BypassPassesAudioAndCleansTheEngine)
{
    auto p = preparedProcessor();
    p->engine.punchCount = 3;
    inside (p->engine).envelope.envActive = true;
    inside (p->engine).triggers.waitForQuiet = true;
    inside (p->engine).memory.bodyValid = true;

    juce::AudioBuffer<float> buffer (2, 64);
    // The second channel is the first one shifted down by 0.32, so swapped or duplicated channels
    // would fail the comparison.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (c, i, 0.01f * static_cast<float> (i - 32 * c));
    // The copy has to be taken before the call, since the processor works in place on the buffer.
    juce::AudioBuffer<float> original (buffer);
    auto midi = quorvel::test::midiOf ({ quorvel::test::cc (3, 120, 0), quorvel::test::noteOn (9, 60) });

    p->processBlockBypassed (buffer, midi);

    // The queued events must be consumed even though they are not played. Controller 120 is All
    // Sound Off, yet the engine may not end up waiting for quiet.
    EXPECT_TRUE (midi.isEmpty());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    EXPECT_EQ (p->engine.punchCount.load(), 0);
    EXPECT_FALSE (inside (p->engine).envelope.envActive);
    EXPECT_FALSE (inside (p->engine).memory.bodyValid);
    EXPECT_FALSE (p->engine.waitingForQuiet());
}

TEST (Lifecycle, Identity)
{
    QuorvelProcessor p;
    EXPECT_EQ (p.getName(), "The Quorvel");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.2);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is a single program, so selecting number 3 is ignored and the current index stays 0.
    // Renaming it has no effect either.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    p.changeProgramName (0, "Mine");
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (Lifecycle, EntryFunctionMakesAProcessor)
{
    // The entry function returns a raw pointer that the caller owns, so the unique_ptr takes it at
    // once and deletes it even when a check fails.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<QuorvelProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getParameters().size(), 28);
}

} // namespace
