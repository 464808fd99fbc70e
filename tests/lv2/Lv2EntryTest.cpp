// The LV2 plug-ins through their entry points, as a host drives them: the
// sound equals the processor run directly, bit for bit, at every rate and
// block size, with and without the host's optional features; MIDI lands on
// its frame and the host's tempo reaches the held-pad repeat; the bypass
// port fades; states round-trip, a state saved by the first LV2 build loads,
// and the host's ports and the restored state agree whatever order the host
// restores them in.
#include "Lv2Host.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace
{
using quorvel::test::Features;
using quorvel::test::Lv2Host;
using quorvel::test::StoredState;
using P = QuorvelProcessor::Parameter;

struct Event
{
    uint32_t frame;
    uint8_t status, data1, data2;
};

struct Take
{
    std::vector<std::vector<float>> input;
    std::size_t frames() const { return input[0].size(); }
};

// Two plucked notes; the second channel (when there is one) a fifth higher.
Take guitar (double rate, int channels, double seconds = 1.2)
{
    Take take;
    for (int c = 0; c < channels; ++c)
    {
        auto note = quorvel::test::pluckedNote (rate, c == 0 ? 196.0 : 294.0, seconds, 0.5f, 0.05);
        const auto second = quorvel::test::pluckedNote (rate, 247.0, seconds, 0.4f, 0.6);
        for (std::size_t i = 0; i < note.size(); ++i)
            note[i] += second[i];
        take.input.push_back (note);
    }
    return take;
}

struct FixedTempo : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm > 0.0)
            info.setBpm (bpm);
        return info;
    }
    double bpm = 0.0;
};

struct Settings
{
    std::vector<std::pair<P, float>> values;
    std::vector<Event> events;
    float bpm = 0.0f; // host tempo, 0 for none
};

// The processor itself, in blocks of 256 frames, events at their frames.
std::vector<std::vector<float>> direct (const Take& take, double rate, const Settings& settings)
{
    quorvel::test::OwnProcessor own;
    auto& p = *own;
    const auto channels = static_cast<int> (take.input.size());
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (set);
    buses.outputBuses.add (set);
    FixedTempo tempo;
    tempo.bpm = settings.bpm;
    quorvel::test::onFrameworkThread ([&]
                                      {
                                          p.setBusesLayout (buses);
                                          p.setPlayHead (&tempo);
                                          p.prepareToPlay (rate, 256);
                                      });
    for (const auto& [parameter, value] : settings.values)
        p.set (parameter, value);

    auto out = take.input;
    const auto frames = take.frames();
    for (std::size_t start = 0; start < frames; start += 256)
    {
        const auto n = static_cast<int> (std::min<std::size_t> (256, frames - start));
        std::array<float*, 2> channelsOut {};
        for (int c = 0; c < channels; ++c)
            channelsOut[static_cast<std::size_t> (c)] = out[static_cast<std::size_t> (c)].data() + start;
        juce::AudioBuffer<float> buffer (channelsOut.data(), channels, n);
        juce::MidiBuffer midi;
        for (const auto& e : settings.events)
            if (e.frame >= start && e.frame < start + static_cast<std::size_t> (n))
                midi.addEvent (juce::MidiMessage (e.status, e.data1, e.data2), static_cast<int> (e.frame - start));
        p.processBlock (buffer, midi);
    }
    return out;
}

// The plug-in through its entry points, in host blocks of `block` frames.
std::vector<std::vector<float>> hosted (const char* uri, const Take& take, double rate, const Settings& settings,
                                        uint32_t block, Features features, bool inPlace = false)
{
    Lv2Host host (uri, rate, features);
    EXPECT_TRUE (host.ready());
    if (! host.ready())
        return {};
    for (const auto& [parameter, value] : settings.values)
        host.port (parameter) = value;
    auto out = take.input;
    const auto frames = take.frames();
    for (std::size_t start = 0; start < frames; start += block)
    {
        const auto n = static_cast<uint32_t> (std::min<std::size_t> (block, frames - start));
        if (start == 0 && settings.bpm > 0.0f)
            host.tempo (0, settings.bpm);
        for (const auto& e : settings.events)
            if (e.frame >= start && e.frame < start + n)
                host.midi (static_cast<uint32_t> (e.frame - start), e.status, e.data1, e.data2);
        host.run (take.input, out, start, n, inPlace);
    }
    return out;
}

// Where two renderings first differ, or -1.
long firstDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return 0;
    long first = -1;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp (&a[c][i], &b[c][i], sizeof (float)) != 0)
            {
                if (first < 0 || static_cast<long> (i) < first)
                    first = static_cast<long> (i);
                break;
            }
    return first;
}

// Settings that make every stage audible: a voice, a long decay, a
// controller learned for X moved mid-note, a note learned for the pad held
// with the repeat on (which runs at the host's tempo).
Settings everything (bool withEvents)
{
    Settings s;
    s.values = { { P::sound, 4.0f }, { P::decay, 500.0f }, { P::mix, 0.7f }, { P::repeat, 1.0f }, { P::rate, 2.0f },
                 { P::ccX, 20.0f }, { P::ccTouch, 128.0f + 60.0f } };
    if (withEvents)
    {
        s.events = { { 3001, 0xB0, 20, 100 }, { 9000, 0x90, 60, 100 }, { 17000, 0x80, 60, 0 }, { 21011, 0xB0, 20, 10 } };
        s.bpm = 93.0f;
    }
    return s;
}

struct Case
{
    const char* name;
    const char* uri;
    double rate;
    uint32_t block;
    Features features;
    bool inPlace;
};

TEST (Lv2Entry, SoundsExactlyAsTheProcessorAtEveryRateBlockAndFeatureSet)
{
    const char* stereo = quorvel::lv2::stereoUri;
    const char* mono = quorvel::lv2::monoUri;
    const Case cases[] = {
        { "stereo, 48 kHz, 256 frames, every feature", stereo, 48000.0, 256, { true, 256 }, false },
        { "mono, 48 kHz, blocks of one frame", mono, 48000.0, 1, { true, 1 }, false },
        { "stereo, 44.1 kHz, odd blocks, in place", stereo, 44100.0, 1000, { true, 1000 }, true },
        { "mono, 96 kHz, blocks beyond any prepared size, no block length", mono, 96000.0, 10000, { true, 0 }, false },
        { "stereo, 8 kHz, 64 frames", stereo, 8000.0, 64, { true, 64 }, false },
        { "stereo, 384 kHz, 4096 frames", stereo, 384000.0, 4096, { true, 4096 }, false },
        { "mono, 48 kHz, larger blocks than the host's maximum", mono, 48000.0, 700, { true, 128 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto take = guitar (c.rate, quorvel::lv2::layoutFor (c.uri)->channels, c.rate > 200000.0 ? 0.5 : 1.2);
        auto settings = everything (c.rate <= 48000.0 && c.rate >= 44100.0);
        const auto expected = direct (take, c.rate, settings);
        const auto got = hosted (c.uri, take, c.rate, settings, c.block, c.features, c.inPlace);
        EXPECT_EQ (firstDifference (expected, got), -1);
        // The settings matter: the default sound differs.
        EXPECT_NE (firstDifference (direct (take, c.rate, {}), got), -1);
    }
}

TEST (Lv2Entry, WithoutAMapItStillProcessesAndIgnoresWhatItCannotRead)
{
    const auto take = guitar (48000.0, 2);
    auto settings = everything (false);
    const auto expected = direct (take, 48000.0, settings);
    // No map: no events can be read (none are connected), audio as ever.
    EXPECT_EQ (firstDifference (expected, hosted (quorvel::lv2::stereoUri, take, 48000.0, settings, 512, { false, 0 })), -1);

    Lv2Host host (quorvel::lv2::stereoUri, 48000.0, { false, 0 });
    ASSERT_TRUE (host.ready());
    StoredState state;
    EXPECT_EQ (host.store (state), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ (host.restore (state), LV2_STATE_ERR_NO_FEATURE);
}

TEST (Lv2Entry, EventsLandOnTheirFramesAndTheHostTempoDrivesTheRepeat)
{
    const auto take = guitar (48000.0, 1);
    auto settings = everything (true);
    const auto withEvents = hosted (quorvel::lv2::monoUri, take, 48000.0, settings, 256, { true, 256 });
    // The same events one frame later, or another tempo, sound different.
    auto later = settings;
    for (auto& e : later.events)
        ++e.frame;
    EXPECT_NE (firstDifference (withEvents, hosted (quorvel::lv2::monoUri, take, 48000.0, later, 256, { true, 256 })), -1);
    auto slower = settings;
    slower.bpm = 60.0f;
    EXPECT_NE (firstDifference (withEvents, hosted (quorvel::lv2::monoUri, take, 48000.0, slower, 256, { true, 256 })), -1);
}

// The largest step between neighbouring frames of a channel.
float largestStep (const std::vector<float>& v, std::size_t from, std::size_t to)
{
    float step = 0.0f;
    for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
        step = std::max (step, std::abs (v[i] - v[i - 1]));
    return step;
}

TEST (Lv2Entry, TheBypassPortFadesAndThenPassesTheGuitarUntouched)
{
    constexpr double rate = 48000.0;
    Lv2Host host (quorvel::lv2::monoUri, rate, { true, 256 });
    ASSERT_TRUE (host.ready());
    // No punches (pads only), a quiet dry path: on and off differ steadily.
    host.port (P::triggerMode) = 2.0f;
    host.port (P::mix) = 0.0f;
    host.port (P::output) = -12.0f;
    const std::vector<std::vector<float>> tone { quorvel::test::steadyTone (rate, 220.0, 1.0, 0.5f) };
    auto out = tone;
    const std::size_t block = 256, off = 47 * block, on = 117 * block; // switched at block starts
    for (std::size_t start = 0; start < tone[0].size(); start += block)
    {
        host.enabled = start >= off && start < on ? 0.0f : 1.0f;
        host.run (tone, out, start, static_cast<uint32_t> (std::min (block, tone[0].size() - start)));
    }
    const auto fade = static_cast<std::size_t> (rate * 0.01);
    const float toneStep = largestStep (tone[0], 0, tone[0].size());
    const float gap = 0.5f * (1.0f - std::pow (10.0f, -12.0f / 20.0f)); // what an abrupt switch would jump
    for (const auto at : { off, on })
    {
        SCOPED_TRACE (at);
        EXPECT_LT (largestStep (out[0], at - 10, at + fade + 10), toneStep + 2.0f * gap / static_cast<float> (fade));
    }
    // Off after the fade: the guitar itself, bit for bit.
    for (std::size_t i = off + fade; i < on; ++i)
        ASSERT_EQ (out[0][i], tone[0][i]) << i;
    // On after the fade: processed again.
    EXPECT_NE (out[0][on + fade + 100], tone[0][on + fade + 100]);
}

TEST (Lv2Entry, SwitchedOffFromTheStartItPassesTheGuitarAtOnce)
{
    Lv2Host host (quorvel::lv2::stereoUri, 48000.0, { true, 512 });
    ASSERT_TRUE (host.ready());
    host.enabled = 0.0f;
    const auto take = guitar (48000.0, 2, 0.3);
    auto out = take.input;
    for (auto& channel : out)
        std::fill (channel.begin(), channel.end(), 0.0f);
    host.run (take.input, out, 0, 512);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (std::equal (out[c].begin(), out[c].begin() + 512, take.input[c].begin()));
}

// The processor's parameter values, plain.
std::vector<float> values (QuorvelProcessor& p)
{
    std::vector<float> v;
    for (auto* raw : p.raw)
        v.push_back (raw->load());
    return v;
}

void runBlock (Lv2Host& host, uint32_t frames = 256)
{
    const std::vector<std::vector<float>> silence (static_cast<std::size_t> (host.layout.channels), std::vector<float> (frames));
    auto out = silence;
    host.run (silence, out, 0, frames);
}

// A state with settings in every kind of parameter and learned controls.
StoredState savedState (quorvel::test::UridMap& map, std::vector<float>& saved)
{
    Lv2Host host (quorvel::lv2::stereoUri, 48000.0, {}, &map);
    host.port (P::decay) = 700.0f;
    host.port (P::shape) = 3.0f;
    host.port (P::repeat) = 1.0f;
    host.port (P::ccTouch) = 190.0f;
    runBlock (host);
    host.processor().learn.store (0); // learn X from the next controller
    host.midi (10, 0xB0, 33, 64);
    runBlock (host);
    saved = values (host.processor());
    EXPECT_EQ (saved[P::ccX], 33.0f);
    StoredState state;
    EXPECT_EQ (host.store (state), LV2_STATE_SUCCESS);
    return state;
}

TEST (Lv2Entry, AStoredStateRestoresEverySettingAndTheLearnedControls)
{
    quorvel::test::UridMap map;
    std::vector<float> saved;
    const auto state = savedState (map, saved);
    ASSERT_EQ (state.properties.size(), 1u);
    EXPECT_EQ (state.properties.begin()->first, map.id (quorvel::lv2::stateKey));

    // Into the mono plug-in: both read each other's states.
    Lv2Host host (quorvel::lv2::monoUri, 48000.0, {}, &map);
    ASSERT_EQ (host.restore (state), LV2_STATE_SUCCESS);
    runBlock (host);
    EXPECT_EQ (values (host.processor()), saved);

    // Refused states leave everything as it was. A session file is text
    // anyone can edit: a size the decoder would allocate before reading a
    // character, or bytes that are not UTF-8, must not take the host down.
    StoredState wrongType = state;
    wrongType.properties.begin()->second.second = map.id (LV2_ATOM__Int);
    EXPECT_EQ (host.restore ({}), LV2_STATE_ERR_NO_PROPERTY);
    EXPECT_EQ (host.restore (wrongType), LV2_STATE_ERR_BAD_TYPE);
    const auto& stored = state.properties.begin()->second.first; // the text and its terminator
    const auto text = stored.substr (0, stored.find ('\0'));
    const auto chars = text.substr (text.find ('.'));
    for (const auto& refused : { std::string ("12.notbase64"), "-1" + chars, "4294967295" + chars,
                                 "99999999999" + chars, "+12" + chars, text + "\xff", text + "\xf0\x9f", "\xc3" + text })
    {
        SCOPED_TRACE (refused.substr (0, 16));
        StoredState broken = state;
        broken.properties.begin()->second.first = refused + '\0';
        EXPECT_NE (host.restore (broken), LV2_STATE_SUCCESS);
    }
    runBlock (host);
    EXPECT_EQ (values (host.processor()), saved);
}

TEST (Lv2Entry, AStateSavedByTheFirstLv2BuildLoads)
{
    // Ardour's state file of the framework-built LV2, its voice set to
    // "Broken Circuit" and its mix to 0.5 through the host.
    std::ifstream file (QUORVEL_LV2_FIXTURES "/first-lv2-state.ttl");
    std::stringstream text;
    text << file.rdbuf();
    std::smatch match;
    const auto turtle = text.str();
    ASSERT_TRUE (std::regex_search (turtle, match, std::regex ("<urn:tamblewick:quorvel:StateString> \"([^\"]+)\"")));

    quorvel::test::UridMap map;
    StoredState state;
    state.properties[map.id (quorvel::lv2::stateKey)] = { match[1].str(), map.id (LV2_ATOM__String) };
    for (const auto* uri : { quorvel::lv2::stereoUri, quorvel::lv2::monoUri })
    {
        SCOPED_TRACE (uri);
        Lv2Host host (uri, 48000.0, {}, &map);
        ASSERT_EQ (host.restore (state), LV2_STATE_SUCCESS);
        runBlock (host);
        EXPECT_EQ (host.processor().raw[P::sound]->load(), 4.0f);
        EXPECT_FLOAT_EQ (host.processor().raw[P::mix]->load(), 0.5f);
        EXPECT_FLOAT_EQ (host.processor().raw[P::decay]->load(), 240.0f);
    }
}

// Every report the plug-in queued for the host, by parameter.
std::map<int, float> reports (Lv2Host& host)
{
    std::map<int, float> r;
    int p = 0;
    float v = 0.0f;
    while (host.plugin().takeReport (p, v))
        r[p] = v;
    return r;
}

TEST (Lv2Entry, PortsAndARestoredStateAgreeInWhateverOrderTheHostRestores)
{
    quorvel::test::UridMap map;
    std::vector<float> saved;
    const auto state = savedState (map, saved);
    // What the host saved of its ports with the state: the same values.
    const auto setPorts = [&] (Lv2Host& host)
    {
        for (int p = 0; p < Lv2Host::parameters; ++p)
            host.control[static_cast<std::size_t> (p)] = saved[static_cast<std::size_t> (p)];
    };
    struct Order
    {
        const char* name;
        std::function<void (Lv2Host&)> steps;
        bool portsKnown; // the host's ports hold the saved values in the end
    };
    const Order orders[] = {
        { "restore, ports, run", [&] (Lv2Host& h) { h.restore (state); setPorts (h); runBlock (h); }, true },
        { "ports, restore, run", [&] (Lv2Host& h) { setPorts (h); h.restore (state); runBlock (h); }, true },
        { "ports, run, restore, run", [&] (Lv2Host& h) { setPorts (h); runBlock (h); h.restore (state); runBlock (h); }, true },
        { "restore, run, ports, run", [&] (Lv2Host& h) { h.restore (state); runBlock (h); setPorts (h); runBlock (h); }, true },
        { "restore only (a session saved before the ports existed)", [&] (Lv2Host& h) { h.restore (state); runBlock (h); }, false },
    };
    // A control the host moves after the restore, before the plug-in runs,
    // is the host's latest word.
    const Order moved[] = {
        { "restore, the host moves one control, run", [&] (Lv2Host& h) { h.restore (state); h.port (P::mix) = 0.1f; runBlock (h); }, false },
        { "the host moves one control, restore, run", [&] (Lv2Host& h) { h.port (P::mix) = 0.1f; h.restore (state); runBlock (h); }, false },
    };
    for (const auto& order : moved)
    {
        SCOPED_TRACE (order.name);
        Lv2Host host (quorvel::lv2::stereoUri, 48000.0, {}, &map);
        runBlock (host);
        order.steps (host);
        auto expected = saved;
        expected[P::mix] = host.processor().ranged[P::mix]->convertFrom0to1 (host.processor().ranged[P::mix]->convertTo0to1 (0.1f));
        EXPECT_EQ (values (host.processor()), expected);
    }
    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.name);
        Lv2Host host (quorvel::lv2::stereoUri, 48000.0, {}, &map);
        runBlock (host);
        order.steps (host);
        runBlock (host);
        EXPECT_EQ (values (host.processor()), saved);
        // The host hears of every value its ports do not hold (the touch is
        // off in a state, as it is in the ports).
        const auto queued = reports (host);
        for (int p = 0; p < Lv2Host::parameters; ++p)
        {
            SCOPED_TRACE (QuorvelProcessor::id (static_cast<P> (p)));
            const bool differs = host.control[static_cast<std::size_t> (p)] != saved[static_cast<std::size_t> (p)];
            EXPECT_EQ (queued.count (p) == 1, ! order.portsKnown && differs);
        }
        // And a move of the host's control acts as ever afterwards.
        host.port (P::decay) = 300.0f;
        runBlock (host);
        EXPECT_FLOAT_EQ (host.processor().raw[P::decay]->load(), 300.0f);
    }
}

TEST (Lv2Entry, ChangesMadeInsideThePluginAreQueuedForTheHostAndAHostMoveWinsLater)
{
    Lv2Host host (quorvel::lv2::stereoUri, 48000.0, {});
    host.port (P::ccX) = 20.0f;
    runBlock (host);
    EXPECT_TRUE (reports (host).empty()); // the host's own moves are not echoed
    // A learned controller moves X; no port can say so, the UI would.
    host.midi (0, 0xB0, 20, 127);
    runBlock (host);
    EXPECT_EQ (host.processor().raw[P::x]->load(), 1.0f);
    EXPECT_EQ (host.port (P::x), 0.6f);
    auto queued = reports (host);
    ASSERT_EQ (queued.count (P::x), 1u);
    EXPECT_EQ (queued[P::x], 1.0f);
    // The plug-in keeps X until the host moves its control.
    runBlock (host);
    EXPECT_EQ (host.processor().raw[P::x]->load(), 1.0f);
    host.port (P::x) = 0.25f;
    runBlock (host);
    EXPECT_EQ (host.processor().raw[P::x]->load(), 0.25f);
    // A preset chosen in the editor reaches the host as its values.
    quorvel::test::onFrameworkThread ([&] { host.processor().preset (3); });
    queued = reports (host);
    EXPECT_EQ (queued.count (P::sound), 1u);
    EXPECT_EQ (queued[P::sound], 3.0f);
    EXPECT_EQ (queued.count (P::mix), 0u);
}

TEST (Lv2Entry, UnconnectedAudioPortsAndBrokenControlValuesDoNoHarm)
{
    Lv2Host host (quorvel::lv2::stereoUri, 48000.0, { true, 64 });
    ASSERT_TRUE (host.ready());
    host.port (P::decay) = std::numeric_limits<float>::quiet_NaN();
    host.port (P::sound) = 99.0f;
    host.port (P::mix) = -std::numeric_limits<float>::infinity();
    for (int c = 0; c < 2; ++c)
    {
        host.descriptor->connect_port (host.handle, host.layout.audioIn (c), nullptr);
        host.descriptor->connect_port (host.handle, host.layout.audioOut (c), nullptr);
    }
    host.descriptor->run (host.handle, 1000);
    EXPECT_FLOAT_EQ (host.processor().raw[P::decay]->load(), 240.0f);
    EXPECT_EQ (host.processor().raw[P::sound]->load(), 5.0f);
    EXPECT_EQ (host.processor().raw[P::mix]->load(), 0.0f);
    // Unknown URIs, rates and ports are refused or ignored.
    const auto* d = lv2_descriptor (0);
    EXPECT_EQ (lv2_descriptor (2), nullptr);
    EXPECT_EQ (d->instantiate (d, 0.0, "/", nullptr), nullptr);
    host.descriptor->connect_port (host.handle, 1000, nullptr);
}

} // namespace
