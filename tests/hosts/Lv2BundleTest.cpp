// The built LV2 bundle as hosts read it: its description, read with lilv
// from the build folder alone (as lv2info does with LV2_PATH set to it), and
// the plug-in loaded through the framework's LV2 hosting. Every choice and
// toggle is covered, whatever parameters the processor has.
#include "BuiltLv2.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// A lilv world that knows only the bundles in the build folder.
class Description
{
public:
    Description()
    {
        auto* path = lilv_new_string (world, QUORVEL_LV2_FOLDER);
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (QUORVEL_LV2_URI));
        if (plugin != nullptr)
            lilv_world_load_resource (world, lilv_plugin_get_uri (plugin));
    }

    ~Description()
    {
        for (auto* node : owned)
            lilv_node_free (node);
        lilv_world_free (world);
    }

    const LilvNode* uri (const std::string& text)
    {
        owned.push_back (lilv_new_uri (world, text.c_str()));
        return owned.back();
    }

    // The one value of `property` on `subject`, as text ("" if none).
    std::string value (const LilvNode* subject, const char* property)
    {
        auto* node = lilv_world_get (world, subject, uri (property), nullptr);
        const std::string text = node != nullptr ? lilv_node_as_string (node) : "";
        lilv_node_free (node);
        return text;
    }

    std::vector<const LilvNode*> values (const LilvNode* subject, const char* property)
    {
        std::vector<const LilvNode*> result;
        auto* nodes = lilv_world_find_nodes (world, subject, uri (property), nullptr);
        LILV_FOREACH (nodes, i, nodes)
        {
            owned.push_back (lilv_node_duplicate (lilv_nodes_get (nodes, i)));
            result.push_back (owned.back());
        }
        lilv_nodes_free (nodes);
        return result;
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

private:
    std::vector<LilvNode*> owned;
};

constexpr auto lv2 = "http://lv2plug.in/ns/lv2core#";
const std::string minimum = std::string (lv2) + "minimum", maximum = std::string (lv2) + "maximum",
                  scalePoint = std::string (lv2) + "scalePoint";
constexpr auto rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr auto rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";

std::vector<juce::RangedAudioParameter*> discreteParameters (QuorvelProcessor& p)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* parameter : p.ranged)
        if (parameter->isDiscrete())
            result.push_back (parameter);
    return result;
}

TEST (Lv2Bundle, EveryNamedValueInTheDescriptionIsItsOptionsPlainValue)
{
    Description d;
    ASSERT_NE (d.plugin, nullptr) << "no " << QUORVEL_LV2_URI << " in " << QUORVEL_LV2_FOLDER;
    QuorvelProcessor p;
    const auto discrete = discreteParameters (p);
    ASSERT_FALSE (discrete.empty());
    for (auto* parameter : discrete)
    {
        const auto id = parameter->getParameterID().toStdString();
        SCOPED_TRACE (id);
        const auto* subject = d.uri (std::string (QUORVEL_LV2_URI) + ":" + id);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (std::stof (d.value (subject, minimum.c_str())), range.start);
        EXPECT_EQ (std::stof (d.value (subject, maximum.c_str())), range.end);

        // Option text -> the plain value the host sends for it.
        std::map<std::string, float> named;
        for (const auto* point : d.values (subject, scalePoint.c_str()))
            named[d.value (point, rdfsLabel)] = std::stof (d.value (point, rdfValue));
        const auto steps = parameter->getNumSteps();
        EXPECT_EQ (static_cast<int> (named.size()), steps);
        for (int k = 0; k < steps; ++k)
        {
            const auto option = parameter->getText (static_cast<float> (k) / static_cast<float> (steps - 1), 100);
            SCOPED_TRACE (option);
            const auto it = named.find (option.toStdString());
            ASSERT_NE (it, named.end());
            // The wrapper reads a host's value as plain and converts it with
            // the parameter's range: it must land on option k.
            EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (it->second), 100), option);
            EXPECT_EQ (it->second, parameter->convertFrom0to1 (static_cast<float> (k) / static_cast<float> (steps - 1)));
        }
    }
}

TEST (Lv2Bundle, DeclaresItsVersion)
{
    Description d;
    ASSERT_NE (d.plugin, nullptr);
    const auto* plugin = lilv_plugin_get_uri (d.plugin);
    const auto version = juce::StringArray::fromTokens (QUORVEL_VERSION, ".", "");
    ASSERT_EQ (version.size(), 3);
    // The major version is the URI's; minor and micro are declared.
    EXPECT_EQ (d.value (plugin, (std::string (lv2) + "minorVersion").c_str()), version[1].toStdString());
    EXPECT_EQ (d.value (plugin, (std::string (lv2) + "microVersion").c_str()), version[2].toStdString());
    const auto releases = d.values (plugin, "http://usefulinc.com/ns/doap#release");
    ASSERT_EQ (releases.size(), 1u);
    EXPECT_EQ (d.value (releases[0], "http://usefulinc.com/ns/doap#revision"), QUORVEL_VERSION);
}

// The generator writes the maintainer's missing web site and mail address
// as empty links, which resolve to the description file itself.
TEST (Lv2Bundle, NamesItsMaintainerWithoutLinksToItself)
{
    Description d;
    ASSERT_NE (d.plugin, nullptr);
    auto* name = lilv_plugin_get_author_name (d.plugin);
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name), "Tamblewick Audio");
    lilv_node_free (name);
    for (auto* link : { lilv_plugin_get_author_email (d.plugin), lilv_plugin_get_author_homepage (d.plugin) })
    {
        EXPECT_EQ (link, nullptr) << lilv_node_as_string (link);
        lilv_node_free (link);
    }
}

TEST (Lv2Bundle, OffersNoPresetWithoutAName)
{
    Description d;
    ASSERT_NE (d.plugin, nullptr);
    auto* presets = lilv_plugin_get_related (d.plugin, d.uri ("http://lv2plug.in/ns/ext/presets#Preset"));
    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (d.world, preset);
        EXPECT_NE (d.value (preset, rdfsLabel), "") << lilv_node_as_uri (preset);
    }
    lilv_nodes_free (presets);
}

// The plug-in loaded through the framework's LV2 hosting, stereo, prepared.
struct Hosted
{
    Hosted()
    {
        if (quorvel::test::installedInSystemFolders (QUORVEL_LV2_URI))
        {
            ADD_FAILURE() << "an installed copy of " << QUORVEL_LV2_URI
                          << " in the system folders would be loaded instead of the build";
            return;
        }
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, QUORVEL_LV2_URI);
        if (found.size() != 1)
            return;
        juce::String error;
        instance = format->createInstanceFromDescription (*found[0], rate, blockSize, error);
        if (instance == nullptr)
            return;
        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
    }

    // A block of silence: the host hands its queued parameter changes over,
    // and takes the plug-in's reports.
    void idle()
    {
        juce::AudioBuffer<float> buffer (std::max (2, instance->getTotalNumOutputChannels()), blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
    }

    juce::AudioProcessorParameter* named (const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    // The processor's own state inside the host's LV2 state, loaded into a
    // processor of our own, whose values the test can read.
    std::unique_ptr<QuorvelProcessor> processorState()
    {
        juce::MemoryBlock block;
        instance->getStateInformation (block);
        const auto text = block.toString();
        const auto key = text.indexOf (QUORVEL_LV2_URI ":StateString>");
        const auto open = text.indexOfChar (key, '"');
        const auto close = text.indexOfChar (open + 1, '"');
        if (key < 0 || open < 0 || close < 0)
            return nullptr;
        juce::MemoryBlock ours;
        if (! ours.fromBase64Encoding (text.substring (open + 1, close)))
            return nullptr;
        auto p = std::make_unique<QuorvelProcessor>();
        p->setStateInformation (ours.getData(), static_cast<int> (ours.getSize()));
        return p;
    }

    std::unique_ptr<juce::LV2PluginFormat> format = quorvel::test::builtLv2Format (QUORVEL_LV2_FOLDER);
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Whether the processor's saved state keeps `parameter` at `normalised`.
bool savedAs (const juce::RangedAudioParameter& parameter, float normalised)
{
    QuorvelProcessor source, copy;
    source.parameters.getParameter (parameter.getParameterID())->setValueNotifyingHost (normalised);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    copy.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return copy.parameters.getParameter (parameter.getParameterID())->getValue() == normalised;
}

TEST (Lv2Bundle, EveryNamedValueAHostOffersSelectsThatOption)
{
    Hosted host;
    ASSERT_NE (host.instance, nullptr);
    QuorvelProcessor ours;
    for (auto* parameter : discreteParameters (ours))
    {
        SCOPED_TRACE (parameter->getParameterID());
        auto* hosted = host.named (parameter->getName (100));
        ASSERT_NE (hosted, nullptr);
        const auto steps = parameter->getNumSteps();
        // Last option first, so that every step moves the value.
        for (int k = steps - 1; k >= 0; --k)
        {
            const auto normalised = static_cast<float> (k) / static_cast<float> (steps - 1);
            const auto option = parameter->getText (normalised, 100);
            SCOPED_TRACE (option);
            EXPECT_TRUE (hosted->getAllValueStrings().contains (option));
            hosted->beginChangeGesture();
            hosted->setValueNotifyingHost (hosted->getValueForText (option));
            hosted->endChangeGesture();
            host.idle();
            const auto state = host.processorState();
            ASSERT_NE (state, nullptr);
            if (! savedAs (*parameter, normalised))
                continue; // a momentary setting the state never keeps
            const auto* loaded = state->parameters.getParameter (parameter->getParameterID());
            EXPECT_EQ (loaded->getText (loaded->getValue(), 100), option);
        }
    }
}

// Records every value the plug-in reports for the hosted parameters.
struct Reports : juce::AudioProcessorParameter::Listener
{
    explicit Reports (juce::AudioPluginInstance& instanceIn) : instance (instanceIn)
    {
        for (auto* p : instance.getParameters())
            p->addListener (this);
    }
    ~Reports() override
    {
        for (auto* p : instance.getParameters())
            p->removeListener (this);
    }
    void parameterValueChanged (int index, float value) override { values[index] = value; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioPluginInstance& instance;
    std::map<int, float> values;
};

// Moves a hosted parameter to a plain value, as a host's generic editor does.
void move (Hosted& host, const juce::RangedAudioParameter& ours, float plain)
{
    auto* hosted = host.named (ours.getName (100));
    ASSERT_NE (hosted, nullptr) << ours.getName (100);
    const auto& range = ours.getNormalisableRange();
    hosted->beginChangeGesture();
    hosted->setValueNotifyingHost ((plain - range.start) / (range.end - range.start));
    hosted->endChangeGesture();
}

TEST (Lv2Bundle, ReportsEveryParameterToTheHostAfterAStateRestore)
{
    QuorvelProcessor ours;
    Hosted saving;
    ASSERT_NE (saving.instance, nullptr);
    move (saving, *ours.ranged[QuorvelProcessor::sound], 3.0f);
    move (saving, *ours.ranged[QuorvelProcessor::mix], 0.25f);
    saving.idle();
    juce::MemoryBlock state;
    saving.instance->getStateInformation (state);

    Hosted restoring;
    ASSERT_NE (restoring.instance, nullptr);
    restoring.idle();
    Reports reports (*restoring.instance);
    restoring.instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    restoring.idle();

    // Every parameter, changed by the restore or not, reaches the host with
    // its restored value.
    const auto expected = saving.processorState();
    ASSERT_NE (expected, nullptr);
    for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
    {
        const auto& restored = *expected->ranged[static_cast<std::size_t> (i)];
        SCOPED_TRACE (restored.getParameterID());
        auto* hosted = restoring.named (restored.getName (100));
        ASSERT_NE (hosted, nullptr);
        const auto it = reports.values.find (hosted->getParameterIndex());
        ASSERT_NE (it, reports.values.end()) << "not reported";
        const auto& range = restored.getNormalisableRange();
        const auto plain = restored.convertFrom0to1 (restored.getValue());
        EXPECT_NEAR (it->second, (plain - range.start) / (range.end - range.start), 1.0e-6f);
        EXPECT_NEAR (hosted->getValue(), it->second, 1.0e-6f);
    }
}

TEST (Lv2Bundle, ReportsAMidiControlledParameterToTheHost)
{
    QuorvelProcessor ours;
    Hosted host;
    ASSERT_NE (host.instance, nullptr);
    move (host, *ours.ranged[QuorvelProcessor::ccX], 20.0f);
    host.idle();

    Reports reports (*host.instance);
    juce::AudioBuffer<float> buffer (std::max (2, host.instance->getTotalNumOutputChannels()), blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 10);
    host.instance->processBlock (buffer, midi);
    host.idle();

    auto* x = host.named (ours.ranged[QuorvelProcessor::x]->getName (100));
    ASSERT_NE (x, nullptr);
    ASSERT_EQ (reports.values.count (x->getParameterIndex()), 1u);
    EXPECT_FLOAT_EQ (x->getValue(), 1.0f);
}

} // namespace
