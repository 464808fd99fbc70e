// The renderer gives exactly the samples of the processor run directly by a
// host in blocks of the same size: every frame of the input and of the tail,
// punches on the frame asked for and MIDI on the frame it is due.
#include "RenderRig.h"
#include "Settings.h"

#include <cmath>
#include <ostream>
#include <string>

namespace
{
using namespace quorvel::test;
using quorvel::render::Job;
using quorvel::render::Summary;
using quorvel::render::TimedEvent;
using P = QuorvelProcessor;

struct Configured
{
    int preset;                              // -1: none
    std::vector<std::pair<P::Parameter, float>> settings;
};

void configure (QuorvelProcessor& p, const Configured& c)
{
    if (c.preset >= 0)
        p.preset (c.preset);
    for (const auto& [parameter, value] : c.settings)
        p.set (parameter, value);
}

// Renders `input` with `job` (its files filled in here) through a processor
// configured by `c`, and reads the output back.
Recording renderThrough (const Scratch& scratch, const juce::AudioBuffer<float>& input, double rate, Job job,
                         const Configured& c, Summary* summaryOut = nullptr)
{
    writeWav (scratch / "in.wav", input, rate);
    job.input = scratch / "in.wav";
    job.output = scratch / "out.wav";
    QuorvelProcessor p;
    configure (p, c);
    Summary summary;
    const auto error = quorvel::render::render (p, job, summary);
    EXPECT_TRUE (error.isEmpty()) << error;
    if (summaryOut != nullptr)
        *summaryOut = summary;
    return readWav (job.output);
}

struct Case
{
    const char* name;
    int channels;
    double rate;
    int block;
    bool tail;
    Configured settings;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class Rendering : public ::testing::TestWithParam<Case>
{
};

TEST_P (Rendering, GivesTheSamplesOfTheProcessorRunDirectly)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto input = guitar (c.rate, c.channels);
    Job job;
    job.block = c.block;
    job.floatOutput = true;
    job.tail = c.tail;
    Summary summary;
    const auto rendered = renderThrough (scratch, input, c.rate, job, c.settings, &summary);

    // The tail is the processor's 2.2 s, to the frame.
    const int tail = c.tail ? static_cast<int> (std::llround (2.2 * c.rate)) : 0;
    EXPECT_EQ (rendered.audio.getNumSamples(), input.getNumSamples() + tail);
    EXPECT_EQ (summary.tailFrames, tail);
    EXPECT_EQ (rendered.rate, c.rate);
    EXPECT_EQ (rendered.bits, 32);

    auto direct = prepared (c.channels, c.rate, c.block);
    configure (*direct, c.settings);
    const auto expected = runDirect (*direct, input, c.block, tail);
    EXPECT_TRUE (sameSamples (rendered.audio, expected));
    EXPECT_EQ (summary.punches, direct->engine.punchCount.load());
    EXPECT_GT (summary.punches, 0);
    EXPECT_EQ (summary.peak, expected.getMagnitude (0, expected.getNumSamples()));
}

const Case cases[] = {
    { "MonoDefaults", 1, 48000.0, 256, true, { -1, {} } },
    { "StereoPresetAndSettings", 2, 48000.0, 256, true,
      { 3, { { P::decay, 1200.0f }, { P::mix, 0.5f }, { P::source, 1.0f } } } },
    // A block size that divides nothing, at another rate: the last block of
    // the input and of the tail are short ones.
    { "OddBlocksAt44k1", 2, 44100.0, 333, true, { 5, { { P::inputGain, 6.0f } } } },
    { "NoTail", 2, 96000.0, 1024, false, { 1, {} } },
};

INSTANTIATE_TEST_SUITE_P (Files, Rendering, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& info) { return std::string (info.param.name); });

TEST (Rendering, TwentyFourBitOutputIsTheFloatOutputRounded)
{
    Scratch scratch;
    const auto input = guitar (48000.0, 2);
    Job job;
    const auto fixed = renderThrough (scratch, input, 48000.0, job, { 0, {} });
    job.floatOutput = true;
    const auto exact = renderThrough (scratch, input, 48000.0, job, { 0, {} });
    ASSERT_EQ (fixed.bits, 24);
    ASSERT_EQ (fixed.audio.getNumSamples(), exact.audio.getNumSamples());
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < exact.audio.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (fixed.audio.getSample (c, i) - exact.audio.getSample (c, i)));
    EXPECT_LE (worst, 1.0f / 8388607.0f);
    EXPECT_GT (exact.audio.getMagnitude (0, exact.audio.getNumSamples()), 0.01f);
}

// PUNCH NOW at a time: the renderer cuts the block there, so the punch fires
// on that frame and not at the next block start.
struct PunchCase
{
    const char* name;
    std::vector<double> seconds;
    std::vector<int> frames; // where they land at 48 kHz
};

void PrintTo (const PunchCase& c, std::ostream* os) { *os << c.name; }

class PunchAt : public ::testing::TestWithParam<PunchCase>
{
};

TEST_P (PunchAt, FiresOnTheExactFrame)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    // Pads only: the picks capture a hit but fire nothing, so every punch in
    // the output is one of ours.
    const Configured padsOnly { -1, { { P::triggerMode, 2.0f }, { P::source, 1.0f } } };
    Scratch scratch;
    const auto input = guitar (rate, 2);
    Job job;
    job.block = block;
    job.floatOutput = true;
    job.tail = false;
    const auto plain = renderThrough (scratch, input, rate, job, padsOnly);
    job.punches = c.seconds;
    Summary summary;
    const auto punched = renderThrough (scratch, input, rate, job, padsOnly, &summary);

    // The envelope starts from nothing on the frame it fires: the punch is
    // heard from the next one.
    EXPECT_EQ (summary.punches, static_cast<int> (c.frames.size()));
    EXPECT_EQ (firstDifference (plain.audio, punched.audio), c.frames.front() + 1);

    auto direct = prepared (2, rate, block);
    configure (*direct, padsOnly);
    EXPECT_TRUE (sameSamples (punched.audio, runDirect (*direct, input, block, 0, {}, c.frames)));

    // One frame later is another rendering: the test sees the frame.
    std::vector<int> late = c.frames;
    late.front() += 1;
    auto lateDirect = prepared (2, rate, block);
    configure (*lateDirect, padsOnly);
    EXPECT_EQ (firstDifference (punched.audio, runDirect (*lateDirect, input, block, 0, {}, late)),
               c.frames.front() + 1);
}

const PunchCase punchCases[] = {
    { "InsideABlock", { 0.3 }, { 14400 } },          // 56.25 blocks in
    { "OnABlockBoundary", { 0.32 }, { 15360 } },     // exactly 60 blocks in
    { "AsTheGuitarStarts", { 0.02 }, { 960 } },
    // Given out of order, and one frame apart from a block start.
    { "SeveralOutOfOrder", { 0.9, 0.25, 0.50002083333 }, { 12000, 24001, 43200 } },
};

INSTANTIATE_TEST_SUITE_P (Times, PunchAt, ::testing::ValuesIn (punchCases),
                          [] (const ::testing::TestParamInfo<PunchCase>& info) { return std::string (info.param.name); });

// --midi: a standard MIDI file's events reach the block loop on their frames.
struct MidiCase
{
    const char* name;
    Configured settings;
    std::vector<std::pair<double, juce::MidiMessage>> events; // seconds
    int punches;                                             // expected in the whole rendering
};

void PrintTo (const MidiCase& c, std::ostream* os) { *os << c.name; }

class Midi : public ::testing::TestWithParam<MidiCase>
{
};

// 960 ticks per quarter note at the default 120 BPM: 1920 ticks a second,
// which lands every event below on a whole frame at 48 kHz.
void writeMidi (const juce::File& file, const std::vector<std::pair<double, juce::MidiMessage>>& events)
{
    juce::MidiMessageSequence track;
    for (auto [seconds, m] : events)
    {
        m.setTimeStamp (seconds * 1920.0);
        track.addEvent (m);
    }
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (960);
    midiFile.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (midiFile.writeTo (out));
}

TEST_P (Midi, DrivesTheLearnedControlOnItsFrame)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Scratch scratch;
    writeMidi (scratch / "take.mid", c.events);

    std::vector<TimedEvent> events;
    ASSERT_TRUE (quorvel::render::readMidi (scratch / "take.mid", rate, events).isEmpty());
    ASSERT_EQ (events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ (events[i].frame, std::llround (c.events[i].first * rate));

    const auto input = guitar (rate, 2);
    Job job;
    job.block = block;
    job.floatOutput = true;
    const auto plain = renderThrough (scratch, input, rate, job, c.settings);
    job.midi = scratch / "take.mid";
    Summary summary;
    const auto played = renderThrough (scratch, input, rate, job, c.settings, &summary);

    EXPECT_EQ (summary.punches, c.punches);
    // Nothing changes before the first event; it acts from its own frame on.
    const auto first = firstDifference (plain.audio, played.audio);
    EXPECT_GE (first, events.front().frame);
    EXPECT_LE (first, events.front().frame + 2);

    auto direct = prepared (2, rate, block);
    configure (*direct, c.settings);
    const int tail = static_cast<int> (std::llround (2.2 * rate));
    EXPECT_TRUE (sameSamples (played.audio, runDirect (*direct, input, block, tail, events)));
}

const MidiCase midiCases[] = {
    // Controller 74 learned for X: the tone moves mid-note.
    { "ControllerMovesX", { -1, { { P::ccX, 74.0f }, { P::decay, 1500.0f } } },
      { { 0.1, juce::MidiMessage::controllerEvent (1, 74, 5) }, { 0.7, juce::MidiMessage::controllerEvent (1, 74, 120) } },
      2 },
    // Note 60 learned for touch, picks fire nothing: the note holds the pad.
    { "NoteHoldsThePad", { -1, { { P::ccTouch, 188.0f }, { P::triggerMode, 2.0f } } },
      { { 0.4, juce::MidiMessage::noteOn (1, 60, 0.8f) }, { 0.45, juce::MidiMessage::noteOff (1, 60) },
        { 0.8, juce::MidiMessage::noteOn (1, 60, 0.8f) }, { 0.9, juce::MidiMessage::noteOff (1, 60) } },
      2 },
    // A note-on repeated with no note-off between: read as it is, no
    // note-off invented before the second, so the held panic note panics
    // once.
    { "RepeatedPanicNote", { -1, { { P::ccPanic, 188.0f }, { P::decay, 1800.0f } } },
      { { 0.3, juce::MidiMessage::noteOn (1, 60, 0.8f) }, { 0.5, juce::MidiMessage::noteOn (1, 60, 0.8f) },
        { 0.9, juce::MidiMessage::noteOff (1, 60) } },
      1 },
    // Touch is on above 63: 64 holds the pad, 63 lets it go.
    { "TouchAt63And64", { -1, { { P::ccTouch, 20.0f }, { P::triggerMode, 2.0f } } },
      { { 0.4, juce::MidiMessage::controllerEvent (1, 20, 64) }, { 0.5, juce::MidiMessage::controllerEvent (1, 20, 63) },
        { 0.8, juce::MidiMessage::controllerEvent (1, 20, 64) }, { 0.9, juce::MidiMessage::controllerEvent (1, 20, 63) } },
      2 },
    // All Sound Off mid-punch: a panic; the messages after it change nothing.
    { "PanicAndIgnoredMessages", { -1, { { P::decay, 1800.0f } } },
      { { 0.35, juce::MidiMessage::controllerEvent (1, 120, 0) }, { 0.5, juce::MidiMessage::pitchWheel (1, 12000) },
        { 0.55, juce::MidiMessage::programChange (1, 7) } },
      1 },
};

INSTANTIATE_TEST_SUITE_P (Files, Midi, ::testing::ValuesIn (midiCases),
                          [] (const ::testing::TestParamInfo<MidiCase>& info) { return std::string (info.param.name); });

} // namespace
