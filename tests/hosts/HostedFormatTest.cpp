// The built VST3 and LV2 bundles, loaded through the framework's own plug-in
// hosting, must give exactly the samples the processor gives when run
// directly, and must carry their state through the host.
#include "BuiltLv2.h"
#include "PluginProcessor.h"
#include "PresetTable.h"
#include "PrivateHome.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int blockCount = 200; // a little over a second

// Two plucks, the second one landing while the first still rings, so that the
// run covers detection, a punch, its decay and a retrigger.
std::vector<float> guitar()
{
    const auto first = quorvel::test::pluckedNote (rate, 196.0, 1.1, 0.5f, 0.02);
    const auto second = quorvel::test::pluckedNote (rate, 293.7, 1.1, 0.35f, 0.55);
    std::vector<float> out (static_cast<std::size_t> (blockSize * blockCount), 0.0f);
    for (std::size_t i = 0; i < out.size() && i < first.size(); ++i)
        out[i] = first[i] + second[i];
    return out;
}

// Left and right output, one after the other.
struct Output
{
    std::vector<float> left, right;
};

// Runs `input` through `p` in blocks of `blockSize` (the same mono signal on
// both input channels) and returns the first two output channels.
Output run (juce::AudioProcessor& p, const std::vector<float>& input)
{
    const auto channels = std::max ({ 2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels() });
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    Output out;
    for (std::size_t start = 0; start < input.size(); start += blockSize)
    {
        const auto n = static_cast<int> (std::min<std::size_t> (blockSize, input.size() - start));
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, input[start + static_cast<std::size_t> (i)]);
        midi.clear();
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            out.right.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}

// A few blocks of silence: lets a host hand queued parameter changes to the
// plug-in, and moves the engine on exactly as much on either side.
void idle (juce::AudioProcessor& p)
{
    run (p, std::vector<float> (static_cast<std::size_t> (blockSize * 2), 0.0f));
}

::testing::AssertionResult sameSamples (const Output& hosted, const Output& direct)
{
    if (hosted.left.size() != direct.left.size())
        return ::testing::AssertionFailure() << "length " << hosted.left.size() << " vs " << direct.left.size();
    float loudest = 0.0f;
    for (std::size_t i = 0; i < direct.left.size(); ++i)
    {
        const float h[2] = { hosted.left[i], hosted.right[i] };
        const float d[2] = { direct.left[i], direct.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            if (h[c] != d[c])
                return ::testing::AssertionFailure() << "frame " << i << " channel " << c << ": hosted " << h[c]
                                                     << ", direct " << d[c];
            loudest = std::max (loudest, std::abs (d[c]));
        }
    }
    // Equal silence would prove nothing.
    if (! (loudest > 0.01f))
        return ::testing::AssertionFailure() << "the output is silent (peak " << loudest << ")";
    return ::testing::AssertionSuccess();
}

std::unique_ptr<juce::AudioProcessor> preparedDirect()
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    p->setRateAndBufferSizeDetails (rate, blockSize);
    p->prepareToPlay (rate, blockSize);
    return p;
}

struct Format
{
    const char* name;
    std::unique_ptr<juce::AudioPluginFormat> (*make)();
    // VST3: the bundle's path; LV2: the plug-in's URI, found in the folder
    // that holds the bundle.
    const char* identifier;
    const char* searchFolder;
    // What the host reports as the version (the LV2 host reports none).
    const char* version;
    // The LV2 host knows only a parameter's plain range and maps it linearly
    // onto 0..1; the VST3 host sees the plug-in's own skewed mapping.
    bool linearRanges;
};

void PrintTo (const Format& f, std::ostream* os) { *os << f.name; }

class HostedFormat : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const auto& f = GetParam();
        format = f.make();
        if (f.searchFolder != nullptr)
            format->searchPathsForPlugins (juce::FileSearchPath (f.searchFolder), false, false);
        format->findAllTypesForFile (descriptions, f.identifier);
        ASSERT_EQ (descriptions.size(), 1) << "no single plug-in found in " << f.identifier;
        EXPECT_EQ (descriptions[0]->name, "The Quorvel");
        EXPECT_EQ (descriptions[0]->manufacturerName, "Tamblewick Audio");
        EXPECT_EQ (descriptions[0]->version, f.version);
        EXPECT_FALSE (descriptions[0]->isInstrument);
    }

    // A fresh instance, prepared like a host does it: stereo in, stereo out.
    std::unique_ptr<juce::AudioPluginInstance> hosted()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (*descriptions[0], rate, blockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << GetParam().name << " instance not created: " << error;
            return nullptr;
        }
        // The binary running is the one just built, not an installed copy.
        for (const auto& path : mappedFiles ("The Quorvel"))
            EXPECT_TRUE (juce::File (path).isAChildOf (artefacts())) << GetParam().name << " loaded " << path;
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (instance->setBusesLayout (stereo));
        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
        return instance;
    }

    // The build's artefacts folder, which holds both bundles.
    static juce::File artefacts() { return juce::File (QUORVEL_LV2_FOLDER).getParentDirectory(); }

    // The hosted parameter that shows `direct`'s parameter `index`, found by
    // its name (hosts order them their own way and add some of their own).
    static juce::AudioProcessorParameter* twin (juce::AudioPluginInstance& instance,
                                                juce::AudioProcessor& direct, int index)
    {
        const auto name = direct.getParameters()[index]->getName (100);
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    // The host's 0..1 value of a plain value of parameter `p`.
    static float hostValue (const juce::RangedAudioParameter& p, float plain)
    {
        if (! GetParam().linearRanges)
            return p.convertTo0to1 (plain);
        const auto& range = p.getNormalisableRange();
        return (plain - range.start) / (range.end - range.start);
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

TEST_P (HostedFormat, GivesTheSamplesOfTheProcessorRunDirectly)
{
    auto instance = hosted();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    auto direct = preparedDirect();
    auto& quorvel = dynamic_cast<QuorvelProcessor&> (*direct);
    // The host sees every parameter of the processor, at its default.
    for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
    {
        const auto& ours = *quorvel.ranged[static_cast<std::size_t> (i)];
        auto* p = twin (*instance, *direct, i);
        ASSERT_NE (p, nullptr) << ours.getName (100);
        EXPECT_FLOAT_EQ (p->getValue(), hostValue (ours, ours.convertFrom0to1 (ours.getDefaultValue())))
            << ours.getName (100);
    }

    const auto input = guitar();
    EXPECT_TRUE (sameSamples (run (*instance, input), run (*direct, input)));
}

// Parameter settings a session might hold, as plain values.
struct Setting
{
    QuorvelProcessor::Parameter parameter;
    float saved;    // set before saving
    float replaced; // what the fresh instance holds before the restore
};

const Setting settings[] = {
    { QuorvelProcessor::mix, 0.25f, 1.0f },
    { QuorvelProcessor::sound, 3.0f, 5.0f },  // Ring Zap, over Tape Dive
    { QuorvelProcessor::drive, 0.75f, 0.0f },
};

// Moves a hosted parameter as a host's automation or generic editor would.
void move (juce::AudioProcessorParameter& p, float value)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (value);
    p.endChangeGesture();
}

TEST_P (HostedFormat, StateSavedThroughTheHostRestoresIntoAFreshInstance)
{
    auto direct = preparedDirect();
    auto& quorvel = dynamic_cast<QuorvelProcessor&> (*direct);

    auto saving = hosted();
    ASSERT_NE (saving, nullptr);
    for (const auto& s : settings)
    {
        auto* p = twin (*saving, *direct, s.parameter);
        ASSERT_NE (p, nullptr);
        move (*p, hostValue (*quorvel.ranged[s.parameter], s.saved));
    }
    idle (*saving);
    juce::MemoryBlock state;
    saving->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restoring = hosted();
    ASSERT_NE (restoring, nullptr);
    for (const auto& s : settings)
    {
        auto* p = twin (*restoring, *direct, s.parameter);
        ASSERT_NE (p, nullptr);
        move (*p, hostValue (*quorvel.ranged[s.parameter], s.replaced));
    }
    idle (*restoring);
    restoring->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // The processor run directly goes through the same steps with its own state.
    auto source = preparedDirect();
    auto& sourceQuorvel = dynamic_cast<QuorvelProcessor&> (*source);
    for (const auto& s : settings)
    {
        sourceQuorvel.set (s.parameter, s.saved);
        quorvel.set (s.parameter, s.replaced);
    }
    juce::MemoryBlock directState;
    source->getStateInformation (directState);
    idle (*direct);
    direct->setStateInformation (directState.getData(), static_cast<int> (directState.getSize()));

    const auto input = guitar();
    const auto hostedOut = run (*restoring, input);
    const auto directOut = run (*direct, input);

    for (const auto& s : settings)
    {
        SCOPED_TRACE (QuorvelProcessor::id (s.parameter));
        EXPECT_EQ (quorvel.raw[s.parameter]->load(), s.saved);
        auto* p = twin (*restoring, *direct, s.parameter);
        ASSERT_NE (p, nullptr);
        EXPECT_FLOAT_EQ (p->getValue(), hostValue (*quorvel.ranged[s.parameter], s.saved));
    }
    EXPECT_TRUE (sameSamples (hostedOut, directOut));
}

// A host's plug-in list files the VST3 with the filters (its LV2 alike).
TEST (Vst3Description, IsFiledAsAFilter)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QUORVEL_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->category, "Fx|Filter");
}

// The VST3's program list: the player's own sound first, then the factory
// presets, which a host's preset menu applies through the program parameter.
TEST (Vst3Programs, TheFactoryPresetsAfterTheOwnSoundInTheHostsPresetMenu)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QUORVEL_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    const auto make = [&]
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
        if (instance != nullptr)
        {
            instance->setRateAndBufferSizeDetails (rate, blockSize);
            instance->prepareToPlay (rate, blockSize);
        }
        return instance;
    };
    auto instance = make();
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getNumPrograms(), 1 + quorvel::presetCount);
    EXPECT_EQ (instance->getProgramName (0), "Your own sound");
    for (int i = 0; i < quorvel::presetCount; ++i)
        EXPECT_EQ (instance->getProgramName (i + 1), juce::String (quorvel::presetTitle (i)));
    EXPECT_EQ (instance->getCurrentProgram(), 0);

    // What the framework's wrapper adds to the host's parameters: one program
    // parameter, beside ours.
    auto direct = preparedDirect();
    juce::StringArray ours, extra;
    for (auto* p : direct->getParameters())
        ours.add (p->getName (100));
    for (auto* p : instance->getParameters())
        if (! ours.contains (p->getName (100)))
            extra.add (p->getName (100));
    extra.removeEmptyStrings();
    juce::StringArray notMidi; // the framework also stands in a parameter for every MIDI controller
    for (const auto& name : extra)
        if (! name.startsWith ("MIDI CC "))
            notMidi.add (name);
    EXPECT_EQ (notMidi.joinIntoString (", "), "Bypass, Program");

    // What the plug-in holds, as the host saves it: the framework's hosting
    // keeps its own copies of the values only for changes it made itself.
    const auto decayOf = [] (juce::AudioPluginInstance& i)
    {
        juce::MemoryBlock saved;
        i.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        juce::MemoryBlock component;
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr
            || ! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()))
            return -1.0;
        const std::string text (static_cast<const char*> (component.getData()), component.getSize());
        const std::string key = "id=\"decay\" value=\"";
        const auto at = text.find (key);
        return at == std::string::npos ? -1.0 : std::atof (text.c_str() + at + key.size());
    };
    EXPECT_NEAR (decayOf (*instance), 240.0, 0.01);

    // Program 4 applies "Electric Jab" (decay 180 ms) and is then the current one.
    instance->setCurrentProgram (4);
    idle (*instance);
    EXPECT_NEAR (decayOf (*instance), quorvel::presetTable[3].values[6], 0.01);
    EXPECT_EQ (instance->getCurrentProgram(), 4);

    // A control moved: program 0 changes nothing.
    for (auto* p : instance->getParameters())
        if (p->getName (100) == direct->getParameters()[QuorvelProcessor::decay]->getName (100))
            move (*p, dynamic_cast<QuorvelProcessor&> (*direct).ranged[QuorvelProcessor::decay]->convertTo0to1 (500.0f));
    idle (*instance);
    instance->setCurrentProgram (0);
    idle (*instance);
    EXPECT_NEAR (decayOf (*instance), 500.0, 0.01);

    // A session restored with program 0 after its state keeps the state's sound.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    auto restored = make();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    restored->setCurrentProgram (0);
    idle (*restored);
    EXPECT_NEAR (decayOf (*restored), 500.0, 0.01);
}

// A VST3 host takes a parameter of two steps for an on/off switch and draws a
// bare checkbox; the two-option choices must reach it as controls that read
// as their options' names, with their values where they were. The LV2 host
// reads the same names.
TEST_P (HostedFormat, TwoOptionChoicesReachAVst3HostAsTheirNames)
{
    const bool vst3 = juce::String (GetParam().name) == "VST3";
    auto direct = preparedDirect();
    auto instance = hosted();
    ASSERT_NE (instance, nullptr);
    struct Case
    {
        QuorvelProcessor::Parameter parameter;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        { QuorvelProcessor::detector, "Level jump", "Pick transient" },
        { QuorvelProcessor::source, "Last hit / re-punch", "Live guitar" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (QuorvelProcessor::id (c.parameter));
        auto* p = twin (*instance, *direct, c.parameter);
        ASSERT_NE (p, nullptr);
        if (vst3)
            EXPECT_NE (p->getNumSteps(), 2) << "reported as a switch";
        EXPECT_FALSE (p->isBoolean());
        EXPECT_EQ (p->getText (0.0f, 100), c.first);
        EXPECT_EQ (p->getText (1.0f, 100), c.second);
        EXPECT_EQ (p->getText (0.4f, 100), c.first);
        EXPECT_EQ (p->getText (0.6f, 100), c.second);
    }

    // The three-option choices keep their steps.
    auto* rate = twin (*instance, *direct, QuorvelProcessor::rate);
    ASSERT_NE (rate, nullptr);
    if (vst3)
        EXPECT_EQ (rate->getNumSteps(), 3);
}

const Format formats[] = {
    { "VST3", [] { return std::unique_ptr<juce::AudioPluginFormat> (new juce::VST3PluginFormat()); },
      QUORVEL_VST3_BUNDLE, nullptr, "0.1.0", false },
    { "LV2", [] { return std::unique_ptr<juce::AudioPluginFormat> (quorvel::test::builtLv2Format (QUORVEL_LV2_FOLDER)); },
      QUORVEL_LV2_URI, QUORVEL_LV2_FOLDER, "", true },
};

INSTANTIATE_TEST_SUITE_P (Bundles, HostedFormat, ::testing::ValuesIn (formats),
                          [] (const ::testing::TestParamInfo<Format>& info) { return std::string (info.param.name); });

} // namespace

int main (int argc, char** argv)
{
    PrivateHome home (juce::File (QUORVEL_LV2_FOLDER));
    // Plug-in hosting needs the message manager; no window is ever opened.
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
