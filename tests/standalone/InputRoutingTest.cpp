// The guitar on one input is heard on both outputs: the chosen input,
// routed as the standalone's holder routes it, through the framework's
// player into the stereo processor, comes out on both channels exactly as a
// mono track's processing gives it (the doubled mono guitar), whatever the
// other input carries; a stereo pair passes as it is. The routed block
// allocates nothing.
#include "AllocationCounter.h"
#include "GuitarInput.h"
#include "PluginProcessor.h"
#include "Signals.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

namespace
{
using namespace quorvel::standalone;
using quorvel::test::pluckedNote;

// Shared by the fake device, the mono run and the note length, so both paths are prepared with the
// same rate and block size; the sample-for-sample comparisons below depend on that.
constexpr double rate = 48000;
constexpr int block = 256;

// Just enough of a device for the player to learn its rate, block size and
// channel counts, as a two-input interface opens.
class TwoChannelDevice final : public juce::AudioIODevice
{
public:
    TwoChannelDevice() : juce::AudioIODevice ("test", "test") {}
    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { block }; }
    int getDefaultBufferSize() override { return block; }
    // An empty string is the framework's way of reporting no error. Opening and starting do
    // nothing here, since playThroughPlayer calls the player's callback itself, block by block.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    // A bit mask: 3 is binary 11, so channels 0 and 1 are both active. The inputs below use the
    // same mask.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

struct Played
{
    std::vector<float> left, right;
};

// Plays two device inputs through the player with the given choice.
Played playThroughPlayer (const std::vector<float>& in1, const std::vector<float>& in2, GuitarInput choice,
                          std::size_t* allocations = nullptr)
{
    QuorvelProcessor processor;
    juce::AudioProcessorPlayer player;
    TwoChannelDevice device;
    player.setProcessor (&processor);
    // Has to come before the first callback: here the player takes the rate, block size and
    // channel counts from the device and prepares the processor with them.
    player.audioDeviceAboutToStart (&device);

    // The length comes from the first input alone, so the second must be at least as long.
    const auto frames = in1.size();
    Played out { std::vector<float> (frames), std::vector<float> (frames) };
    const juce::AudioIODeviceCallbackContext context {};
    std::size_t counted = 0;
    // Only whole blocks are played. With 600 frames, blocks start at 0 and 256, and the last 88
    // frames of the outputs keep their initial zeros.
    for (std::size_t at = 0; at + block <= frames; at += block)
    {
        const float* inputs[] = { in1.data() + at, in2.data() + at };
        float* outputs[] = { out.left.data() + at, out.right.data() + at };
        // Opened anew for each block, after the player has been prepared, so the sum covers
        // routing and playing but not the setup.
        quorvel::test::AllocationScope scope;
        // The result can point into the inputs array rather than at a copy, so that array has to
        // live until the callback returns.
        const auto routed = routeInputs (inputs, 2, choice);
        player.audioDeviceIOCallbackWithContext (routed.channels, routed.count, outputs, 2, block, context);
        counted += scope.allocations();
    }
    player.audioDeviceStopped();
    player.setProcessor (nullptr);
    if (allocations != nullptr)
        *allocations = counted;
    return out;
}

// The processor on a mono bus, as a host's mono track (and the renderer
// given a mono take) runs it.
std::vector<float> playMono (const std::vector<float>& in)
{
    QuorvelProcessor processor;
    // One channel in and one out, set before preparing so that the processor is prepared for the
    // mono layout.
    processor.setPlayConfigDetails (1, 1, rate, block);
    processor.prepareToPlay (rate, block);
    std::vector<float> out (in.size());
    juce::MidiBuffer midi;
    for (std::size_t at = 0; at + block <= in.size(); at += block)
    {
        juce::AudioBuffer<float> buffer (1, block);
        buffer.copyFrom (0, 0, in.data() + at, block);
        // Processing is in place: the buffer holds the input before this call and the output after
        // it.
        processor.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, out.begin() + static_cast<long> (at));
    }
    return out;
}

// A test note cut to a whole number of blocks, so that the playing loops leave no unplayed tail.
std::vector<float> note (double hz)
{
    auto x = pluckedNote (rate, hz, 1.5, 0.5f, 0.1);
    // Integer division drops the remainder: 1000 samples would become 1000 / 256 * 256 = 768.
    x.resize (x.size() / block * block);
    return x;
}

// Checks the routing alone, without a processor. Pointers are compared, not samples, so a result
// that pointed at copied channel data would fail.
TEST (InputRouting, PointsAtTheChosenChannel)
{
    const float a = 0, b = 0;
    const float* two[] = { &a, &b };
    const float* one[] = { &a };
    struct Case
    {
        const float* const* inputs;
        int count;
        GuitarInput choice;
        const float* const* expected;
        int expectedCount;
    };
    // Choosing the second input moves the pointer one entry on and leaves a count of 1. With a
    // single channel, the second and stereo choices both fall back to that channel. A count of 0
    // stays 0, and a null array gives a count of 0 even when 2 channels are claimed.
    const Case cases[] = {
        { two, 2, GuitarInput::first, two, 1 },     { two, 2, GuitarInput::second, two + 1, 1 },
        { two, 2, GuitarInput::stereo, two, 2 },    { one, 1, GuitarInput::second, one, 1 },
        { one, 1, GuitarInput::stereo, one, 1 },    { two, 0, GuitarInput::first, two, 0 },
        { nullptr, 2, GuitarInput::second, nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.choice));
        SCOPED_TRACE (c.count);
        const auto routed = routeInputs (c.inputs, c.count, c.choice);
        EXPECT_EQ (routed.channels, c.expected);
        EXPECT_EQ (routed.count, c.expectedCount);
    }
}

TEST (InputRouting, OneInputIsHeardOnBothOutputsAsTheMonoGuitar)
{
    const auto guitar = note (196.0);
    const auto other = note (311.0); // what the other input carries must not matter
    const std::vector<float> silence (guitar.size(), 0.0f);
    // One reference serves every case. Each run builds its own processor, so no state carries over
    // from one case to the next.
    const auto mono = playMono (guitar);

    // The inputs are held by reference, so the vectors above must outlive the table.
    struct Case
    {
        const char* name;
        const std::vector<float>& in1;
        const std::vector<float>& in2;
        GuitarInput choice;
    };
    const Case cases[] = {
        { "guitar on input 1, input 2 silent", guitar, silence, GuitarInput::first },
        { "guitar on input 2, input 1 silent", silence, guitar, GuitarInput::second },
        { "guitar on input 1, another note on input 2", guitar, other, GuitarInput::first },
        { "guitar on input 2, another note on input 1", other, guitar, GuitarInput::second },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::size_t allocations = 0;
        const auto out = playThroughPlayer (c.in1, c.in2, c.choice, &allocations);
        EXPECT_EQ (allocations, 0u);
        // Exact equality with no tolerance: both paths must do the same arithmetic on the same
        // blocks.
        EXPECT_EQ (out.left, mono) << "the left output is not the mono processing";
        EXPECT_EQ (out.right, mono) << "the right output is not the mono processing";
        // Two silent results would also be equal, so the reference must rise above 0.01 somewhere.
        EXPECT_GT (*std::max_element (mono.begin(), mono.end()), 0.01f);
    }
}

TEST (InputRouting, AStereoPairKeepsItsTwoSides)
{
    const auto left = note (196.0);
    const std::vector<float> silence (left.size(), 0.0f);
    const auto out = playThroughPlayer (left, silence, GuitarInput::stereo);
    // The same inputs with only the first one chosen show what the right output would be if the
    // left guitar were sent to both sides.
    const auto through = playThroughPlayer (left, silence, GuitarInput::first);
    EXPECT_NE (out.left, out.right) << "a stereo pair with one silent side came out the same on both";
    EXPECT_NE (out.right, through.right) << "the silent side of the pair was filled with the other";
}

} // namespace
