// Fuzz target: the block loop with arbitrary MIDI, block sizes and requests.
//
// Every input starts from the same parameters on a freshly prepared
// processor, then runs blocks whose length (0..8192), channel count, samples,
// MIDI events (any bytes, any sample position, including past the block),
// editor requests, learn target and parameter moves all come from the input.
// After every block: nothing crashed, every output sample is finite and
// within [-1, 1], the MIDI buffer is empty, and the four assignments hold -1 or
// a valid control number.
#include "FuzzProcessor.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using namespace quorvel::fuzz;

float anySample (FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int> (0, 7))
    {
        case 0:
        {
            const auto bits = in.ConsumeIntegral<std::uint32_t>();
            float f;
            std::memcpy (&f, &bits, sizeof f);
            return f;
        }
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return std::numeric_limits<float>::quiet_NaN();
        default: return in.ConsumeFloatingPointInRange<float> (-1.5f, 1.5f);
    }
}

void fillBlock (FuzzedDataProvider& in, juce::AudioBuffer<float>& buffer)
{
    // A plucked-looking burst most of the time (the detector fires and the
    // voices play), with samples taken from the input sprinkled over it.
    const float level = in.ConsumeFloatingPointInRange<float> (0.0f, 1.2f);
    const int period = in.ConsumeIntegralInRange<int> (8, 6000);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* s = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const int phase = i % period;
            s[i] = phase < period / 3 ? level * (1.0f - float (phase) * 3.0f / float (period)) * ((i & 2) != 0 ? 1.0f : -1.0f)
                                      : 0.0f;
        }
    }
    const int sprinkled = in.ConsumeIntegralInRange<int> (0, 16);
    for (int k = 0; k < sprinkled && buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0; ++k)
    {
        const int ch = in.ConsumeIntegralInRange<int> (0, buffer.getNumChannels() - 1);
        const int i = in.ConsumeIntegralInRange<int> (0, buffer.getNumSamples() - 1);
        buffer.setSample (ch, i, anySample (in));
    }
}

void addMidi (FuzzedDataProvider& in, juce::MidiBuffer& midi, int blockLength)
{
    const int count = in.ConsumeIntegralInRange<int> (0, 12);
    for (int k = 0; k < count; ++k)
    {
        std::uint8_t bytes[8] {};
        const int size = in.ConsumeIntegralInRange<int> (1, 8);
        // Mostly the three kinds the processor listens to, on the numbers it
        // learns and the two panic controllers; otherwise any bytes at all.
        if (in.ConsumeBool())
        {
            static constexpr std::uint8_t statuses[] = { 0x80, 0x90, 0xB0, 0x9F, 0xBF, 0x8C };
            bytes[0] = statuses[in.ConsumeIntegralInRange<int> (0, 5)];
            static constexpr std::uint8_t numbers[] = { 20, 21, 2, 40, 60, 120, 123, 74, 127, 0 };
            bytes[1] = numbers[in.ConsumeIntegralInRange<int> (0, 9)];
            bytes[2] = in.ConsumeIntegralInRange<std::uint8_t> (0, 127);
            for (int b = 3; b < size; ++b)
                bytes[b] = in.ConsumeIntegral<std::uint8_t>();
        }
        else
        {
            for (int b = 0; b < size; ++b)
                bytes[b] = in.ConsumeIntegral<std::uint8_t>();
        }
        // Any position: inside the block, at its end or well past it.
        const int position = in.ConsumeBool() ? in.ConsumeIntegralInRange<int> (0, std::max (0, blockLength))
                                              : in.ConsumeIntegralInRange<int> (0, std::numeric_limits<int>::max());
        midi.addEvent (bytes, size, position);
    }
}

void automate (FuzzedDataProvider& in, QuorvelProcessor& p)
{
    const int moves = in.ConsumeIntegralInRange<int> (0, 3);
    for (int k = 0; k < moves; ++k)
    {
        const auto which = static_cast<P::Parameter> (in.ConsumeIntegralInRange<int> (0, P::parameterCount - 1));
        if (in.ConsumeBool())
            p.set (which, in.ConsumeFloatingPointInRange<float> (-1000.0f, 2000.0f));
        else // the way a host automates: a normalised value
            p.ranged[which]->setValueNotifyingHost (in.ConsumeProbability<float>());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in (data, size);
    auto& p = processor();
    setStartValues (p);
    static constexpr double rates[] = { 48000.0, 44100.0, 96000.0, 8000.0, 384000.0 };
    const double rate = rates[in.ConsumeIntegralInRange<int> (0, 4)];
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);

    // A budget of frames keeps every input quick, whatever it asks for.
    int budget = 1 << 14;
    while (in.remaining_bytes() > 0 && budget > 0)
    {
        const int length = std::min (budget, in.ConsumeBool() ? in.ConsumeIntegralInRange<int> (0, 600)
                                                                 : in.ConsumeIntegralInRange<int> (0, 8192));
        budget -= std::max (length, 1);
        const int channels = in.ConsumeIntegralInRange<int> (0, 3) == 0 ? in.ConsumeIntegralInRange<int> (0, 2) : 2;

        juce::AudioBuffer<float> buffer (channels, length);
        fillBlock (in, buffer);
        juce::MidiBuffer midi;
        addMidi (in, midi, length);

        // What the message thread may have done since the last block.
        const auto between = in.ConsumeIntegral<std::uint8_t>();
        if ((between & 0x03u) != 0)
            p.requests.fetch_or (between & 0x03);
        if ((between & 0x04u) != 0)
            p.learn = in.ConsumeIntegralInRange<int> (-1, 3);
        if ((between & 0x08u) != 0)
            p.resetPending = true;
        if ((between & 0x10u) != 0)
            automate (in, p);

        if ((between & 0xE0u) == 0xE0u)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);

        FUZZ_CHECK (midi.isEmpty(), "the MIDI buffer holds %d events after the block", midi.getNumEvents());
        if ((between & 0xE0u) != 0xE0u)
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                {
                    const float s = buffer.getSample (ch, i);
                    FUZZ_CHECK (std::isfinite (s) && std::abs (s) <= 1.0f, "output %g on channel %d, frame %d of %d",
                                (double) s, ch, i, length);
                }
        checkAssignments (p);
        const int learn = p.learn.load();
        FUZZ_CHECK (learn >= -1 && learn <= 3, "learn is %d", learn);
    }
    return 0;
}
