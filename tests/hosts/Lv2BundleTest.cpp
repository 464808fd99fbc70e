// The built LV2 bundle as hosts read it: its description, read with lilv
// from the build folder alone (as lv2info does with LV2_PATH set to it), and
// the plug-in loaded through the framework's LV2 hosting. Every choice and
// toggle is covered, whatever parameters the processor has.
#include "BuiltLv2.h"
#include "PluginProcessor.h"
#include "PresetTable.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Checks a built LV2 bundle from two sides, with processors created in the tests as the reference.
// The static side reads the bundle's description through lilv and compares ports, ranges, presets
// and version data with that reference. The live side loads the plug-in as a host would, moves its
// parameters, runs audio blocks and decodes the saved state back into a local processor. On that
// side the order matters: a change is made first, then a block is processed, and only then is the
// state read.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

// Shared by the preparation of the hosted plug-in and the buffers it is given later, so no block
// is longer than the size it was prepared for.
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// A lilv world that knows only the bundles in the build folder.
class Description
{
public:
    Description()
    {
        auto* path = lilv_new_string (world, QUORVEL_LV2_FOLDER);
        // This has to come before the load: the option replaces the search path of the
        // environment, and lilv looks at it when it scans for bundles.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (QUORVEL_LV2_URI));
        // Queries made on the world itself see only data that is already loaded, so the files the
        // manifest points to are pulled in here.
        if (plugin != nullptr)
            lilv_world_load_resource (world, lilv_plugin_get_uri (plugin));
    }

    ~Description()
    {
        // The nodes belong to the world, so they go first; freeing them after the world would
        // touch memory that is gone.
        for (auto* node : owned)
            lilv_node_free (node);
        lilv_world_free (world);
    }

    // The node stays in `owned` until destruction, so callers can pass the result straight into a
    // lilv call and never free it. Growing the vector moves only the pointers, so nodes handed out
    // earlier stay valid.
    const LilvNode* uri (const std::string& text)
    {
        owned.push_back (lilv_new_uri (world, text.c_str()));
        return owned.back();
    }

    // The one value of `property` on `subject`, as text ("" if none).
    std::string value (const LilvNode* subject, const char* property)
    {
        // The null object is the wildcard. The returned node is the caller's, so its text is
        // copied out before it is freed; freeing null does nothing. A missing value and an empty
        // one both come back as an empty string.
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
            // The collection owns its nodes and is freed below, so each one is duplicated. The
            // copies live as long as this object, which lets callers keep them without freeing.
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
constexpr auto rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr auto notOnGui = "http://lv2plug.in/ns/ext/port-props#notOnGUI";
constexpr auto rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";

// Keeps the processor's own order and includes switches as well as choices. The pointers belong to
// `p`, which must outlive the result.
std::vector<juce::RangedAudioParameter*> discreteParameters (QuorvelProcessor& p)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* parameter : p.ranged)
        if (parameter->isDiscrete())
            result.push_back (parameter);
    return result;
}

// The stereo plug-in and the mono one. The description tests run over both, while the hosting
// tests load only the first.
constexpr const char* uris[] = { QUORVEL_LV2_URI, QUORVEL_LV2_MONO_URI };

// Gives null when the bundle has no such URI, so callers assert on it first. The plug-in belongs
// to the world and is not freed. Loading its resource lets later calls to `value` find its data.
const LilvPlugin* pluginOf (Description& d, const char* uri)
{
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (d.world), d.uri (uri));
    if (plugin != nullptr)
        lilv_world_load_resource (d.world, lilv_plugin_get_uri (plugin));
    return plugin;
}

// Takes the full URI of the class, because callers also ask about classes outside the LV2 core,
// such as the atom port.
bool portIs (Description& d, const LilvPlugin* plugin, const LilvPort* port, const std::string& cls)
{
    return lilv_port_is_a (plugin, port, d.uri (cls));
}

bool hasProperty (Description& d, const LilvPlugin* plugin, const LilvPort* port, const char* property)
{
    return lilv_port_has_property (plugin, port, d.uri (std::string (lv2) + property));
}

// The parameter's unit, as LV2 names it.
std::string unitOf (const quorvel::ParameterInfo& row)
{
    // A unit without a case of its own ends at the empty string below, which the range test
    // matches with a port that declares no unit.
    switch (row.unit)
    {
        case quorvel::Unit::decibels: return "http://lv2plug.in/ns/extensions/units#db";
        case quorvel::Unit::milliseconds: return "http://lv2plug.in/ns/extensions/units#ms";
        case quorvel::Unit::bpm: return "http://lv2plug.in/ns/extensions/units#bpm";
        case quorvel::Unit::none: break;
    }
    return "";
}

TEST (Lv2Bundle, EveryParameterIsAControlPortWithItsRangeDefaultUnitAndNamedValues)
{
    Description d;
    QuorvelProcessor p;
    for (const auto* uri : uris)
    {
        SCOPED_TRACE (uri);
        const auto* plugin = pluginOf (d, uri);
        ASSERT_NE (plugin, nullptr) << "no " << uri << " in " << QUORVEL_LV2_FOLDER;
        for (auto* parameter : p.ranged)
        {
            const auto id = parameter->getParameterID().toStdString();
            SCOPED_TRACE (id);
            auto* symbol = lilv_new_string (d.world, id.c_str());
            const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
            lilv_node_free (symbol);
            ASSERT_NE (port, nullptr);
            EXPECT_TRUE (portIs (d, plugin, port, std::string (lv2) + "ControlPort"));
            EXPECT_TRUE (portIs (d, plugin, port, std::string (lv2) + "InputPort"));
            auto* name = lilv_port_get_name (plugin, port);
            EXPECT_EQ (juce::String (lilv_node_as_string (name)), parameter->getName (100));
            // A generic panel shows the name: one a player reads, not the
            // symbol a saved session keeps.
            EXPECT_NE (juce::String (lilv_node_as_string (name)).compareIgnoreCase (id), 0);
            lilv_node_free (name);

            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range (plugin, port, &def, &min, &max);
            ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
            const auto& range = parameter->getNormalisableRange();
            EXPECT_EQ (lilv_node_as_float (min), range.start);
            EXPECT_EQ (lilv_node_as_float (max), range.end);
            // The default the host sets is the parameter's default.
            EXPECT_EQ (parameter->convertTo0to1 (lilv_node_as_float (def)), parameter->getDefaultValue());
            lilv_node_free (def);
            lilv_node_free (min);
            lilv_node_free (max);

            auto* unit = lilv_port_get (plugin, port, d.uri ("http://lv2plug.in/ns/extensions/units#unit"));
            const auto& row = quorvel::parameterTable[quorvel::findParameter (id)];
            EXPECT_EQ (unit != nullptr ? std::string (lilv_node_as_uri (unit)) : "", unitOf (row));
            lilv_node_free (unit);

            const auto whole = range.interval >= 1.0f;
            EXPECT_EQ (hasProperty (d, plugin, port, "toggled"), parameter->isBoolean());
            EXPECT_EQ (hasProperty (d, plugin, port, "integer"), whole && ! parameter->isBoolean());
            const auto names = parameter->getAllValueStrings();
            EXPECT_EQ (hasProperty (d, plugin, port, "enumeration"), whole && ! parameter->isBoolean() && ! names.isEmpty());
            const bool choice = whole && ! parameter->isBoolean() && ! names.isEmpty();
            const bool assignment = row.kind == quorvel::ParameterKind::integer;
            // A MIDI assignment is left out of generic panels, and stays a
            // port the host saves and sets.
            EXPECT_EQ (lilv_port_has_property (plugin, port, d.uri (notOnGui)), assignment);

            // The named values: a choice's options, each at the plain value
            // that selects it, and a MIDI assignment's -1. A switch has none:
            // a host that finds named values on it draws a selector of
            // "Off" and "On" instead of a switch.
            std::map<float, std::string> named, expected;
            auto* points = lilv_port_get_scale_points (plugin, port);
            LILV_FOREACH (scale_points, i, points)
            {
                const auto* point = lilv_scale_points_get (points, i);
                named[lilv_node_as_float (lilv_scale_point_get_value (point))] = lilv_node_as_string (lilv_scale_point_get_label (point));
            }
            lilv_scale_points_free (points);
            for (int k = 0; choice && k < names.size(); ++k)
            {
                expected[static_cast<float> (k)] = names[k].toStdString();
                EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (static_cast<float> (k)), 100), names[k]);
            }
            if (assignment)
                expected[-1.0f] = "none";
            EXPECT_EQ (named, expected);
        }
    }
}

// Filed with the filters, where a player looks for a filter that the pick
// or the pad sets off.
TEST (Lv2Bundle, IsFiledAsAFilter)
{
    Description d;
    for (const auto* uri : uris)
    {
        SCOPED_TRACE (uri);
        const auto* plugin = pluginOf (d, uri);
        ASSERT_NE (plugin, nullptr);
        std::set<std::string> classes;
        for (const auto* type : d.values (lilv_plugin_get_uri (plugin), rdfType))
            classes.insert (lilv_node_as_uri (type));
        const std::set<std::string> expected { std::string (lv2) + "Plugin", std::string (lv2) + "FilterPlugin",
                                               "http://usefulinc.com/ns/doap#Project" };
        EXPECT_EQ (classes, expected);
    }
}

// What guitarix asks of an LV2 plug-in before it lists it: no required
// feature, every port that is neither audio nor control optional, and one
// input and one output or two and two. Ardour and every other host take it
// alike.
TEST (Lv2Bundle, RequiresNothingAndEveryOtherPortIsOptional)
{
    Description d;
    for (const auto* uri : uris)
    {
        SCOPED_TRACE (uri);
        const auto* plugin = pluginOf (d, uri);
        ASSERT_NE (plugin, nullptr);
        auto* required = lilv_plugin_get_required_features (plugin);
        EXPECT_EQ (lilv_nodes_size (required), 0u);
        LILV_FOREACH (nodes, i, required)
            ADD_FAILURE() << "requires " << lilv_node_as_uri (lilv_nodes_get (required, i));
        lilv_nodes_free (required);

        int audioIn = 0, audioOut = 0, events = 0, enabled = 0;
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            SCOPED_TRACE (symbol);
            const bool input = portIs (d, plugin, port, std::string (lv2) + "InputPort");
            if (portIs (d, plugin, port, std::string (lv2) + "AudioPort"))
            {
                // The conditional yields the counter itself, so the chosen one is incremented. An
                // audio port that is not an input counts as an output.
                ++(input ? audioIn : audioOut);
                continue;
            }
            if (portIs (d, plugin, port, std::string (lv2) + "ControlPort"))
            {
                EXPECT_TRUE (input) << "an output control";
                auto* designation = lilv_port_get (plugin, port, d.uri (std::string (lv2) + "designation"));
                // Finds the port that LV2 hosts use to switch the processing on and off. Most
                // control ports have no designation, so null is tested before the text is read.
                if (designation != nullptr && std::string (lilv_node_as_uri (designation)) == std::string (lv2) + "enabled")
                {
                    ++enabled;
                    EXPECT_TRUE (hasProperty (d, plugin, port, "toggled"));
                }
                lilv_node_free (designation);
                continue;
            }
            // Only ports that are neither audio nor control get this far, and the count below
            // allows exactly one of them.
            EXPECT_TRUE (hasProperty (d, plugin, port, "connectionOptional"));
            EXPECT_TRUE (portIs (d, plugin, port, "http://lv2plug.in/ns/ext/atom#AtomPort"));
            EXPECT_TRUE (input);
            ++events;
            // MIDI and the host's time position both come in here.
            for (const auto* type : { "http://lv2plug.in/ns/ext/midi#MidiEvent", "http://lv2plug.in/ns/ext/time#Position" })
                EXPECT_TRUE (lilv_port_supports_event (plugin, port, d.uri (type))) << type;
        }
        // Comparing as std::string compares the text, not the addresses of two literals.
        const int channels = std::string (uri) == QUORVEL_LV2_URI ? 2 : 1;
        EXPECT_EQ (audioIn, channels);
        EXPECT_EQ (audioOut, channels);
        EXPECT_EQ (events, 1);
        EXPECT_EQ (enabled, 1);
        EXPECT_TRUE (lilv_plugin_has_extension_data (plugin, d.uri ("http://lv2plug.in/ns/ext/state#interface")));
    }
}

TEST (Lv2Bundle, OffersTheSixFactoryPresetsByNameAsTheEditorAppliesThem)
{
    Description d;
    for (const auto* uri : uris)
    {
        SCOPED_TRACE (uri);
        const auto* plugin = pluginOf (d, uri);
        ASSERT_NE (plugin, nullptr);
        auto* presets = lilv_plugin_get_related (plugin, d.uri ("http://lv2plug.in/ns/ext/presets#Preset"));
        std::map<std::string, const LilvNode*> byName;
        LILV_FOREACH (nodes, i, presets)
        {
            const auto* preset = lilv_nodes_get (presets, i);
            // The label and port values may sit in the preset's own file, so that file is loaded
            // before anything is read from it.
            lilv_world_load_resource (d.world, preset);
            // The pointer is borrowed from `presets`, which is why that collection is freed only
            // after the last use of the map. Presets with equal names would merge into one entry
            // and fail the count below.
            byName[d.value (preset, rdfsLabel)] = preset;
        }
        ASSERT_EQ (byName.size(), static_cast<std::size_t> (quorvel::presetCount));
        for (int k = 0; k < quorvel::presetCount; ++k)
        {
            const std::string name = quorvel::presetTitle (k);
            SCOPED_TRACE (name);
            ASSERT_EQ (byName.count (name), 1u);
            // The preset's port values, set as a host sets them, from a
            // start away from the defaults, give what the editor's preset
            // gives from that start.
            QuorvelProcessor hostSet, editorSet;
            // Both processors start alike. A parameter that only one side sets then stays at its
            // start on the other and shows up as a difference, which starting from the defaults
            // could hide.
            for (auto* q : { &hostSet, &editorSet })
                for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
                    q->ranged[static_cast<std::size_t> (i)]->setValueNotifyingHost (0.3f);
            for (const auto* port : d.values (byName[name], (std::string (lv2) + "port").c_str()))
            {
                const auto symbol = d.value (port, (std::string (lv2) + "symbol").c_str());
                auto* parameter = hostSet.parameters.getParameter (symbol);
                ASSERT_NE (parameter, nullptr) << symbol;
                // The preset stores plain values, while the parameter is set by its 0 to 1 value,
                // so each number is converted by the parameter's own range.
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (std::stof (d.value (port, "http://lv2plug.in/ns/ext/presets#value"))));
            }
            editorSet.preset (k);
            for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
                EXPECT_EQ (hostSet.raw[static_cast<std::size_t> (i)]->load(), editorSet.raw[static_cast<std::size_t> (i)]->load())
                    << QuorvelProcessor::id (static_cast<QuorvelProcessor::Parameter> (i));
        }
        lilv_nodes_free (presets);
    }
}

TEST (Lv2Bundle, DeclaresItsVersionAboveTheFirstBuilds)
{
    Description d;
    for (const auto* uri : uris)
    {
        const auto* plugin = pluginOf (d, uri);
        ASSERT_NE (plugin, nullptr);
        // The version is a property of the plug-in's URI. It can be read here because `pluginOf`
        // has already loaded the data behind that URI.
        const auto* subject = lilv_plugin_get_uri (plugin);
        // The first LV2 build declared 1.0 (its project version 0.1.0).
        EXPECT_EQ (d.value (subject, (std::string (lv2) + "minorVersion").c_str()), std::to_string (QUORVEL_LV2_MINOR_VERSION));
        EXPECT_EQ (d.value (subject, (std::string (lv2) + "microVersion").c_str()), std::to_string (QUORVEL_LV2_MICRO_VERSION));
        // LV2 compares the minor version before the micro one, so 2.0 ranks above any 1.x,
        // whatever its micro number.
        EXPECT_GT (QUORVEL_LV2_MINOR_VERSION, 1);
    }
}

// The description names the maintainer, and no empty links that would
// resolve to the description file itself.
TEST (Lv2Bundle, NamesItsMaintainerWithoutLinksToItself)
{
    Description d;
    for (const auto* uri : uris)
    {
        const auto* plugin = pluginOf (d, uri);
        ASSERT_NE (plugin, nullptr);
        auto* name = lilv_plugin_get_author_name (plugin);
        ASSERT_NE (name, nullptr);
        EXPECT_STREQ (lilv_node_as_string (name), "Tamblewick Audio");
        lilv_node_free (name);
        for (auto* link : { lilv_plugin_get_author_email (plugin), lilv_plugin_get_author_homepage (plugin) })
        {
            // The message is evaluated only when the check fails, that is when `link` is not null,
            // so the text is never asked of a null node.
            EXPECT_EQ (link, nullptr) << lilv_node_as_string (link);
            lilv_node_free (link);
        }
    }
}

TEST (Lv2Bundle, OffersNoPresetWithoutAName)
{
    Description d;
    for (const auto* uri : uris)
    {
        const auto* plugin = pluginOf (d, uri);
        ASSERT_NE (plugin, nullptr);
        auto* presets = lilv_plugin_get_related (plugin, d.uri ("http://lv2plug.in/ns/ext/presets#Preset"));
        LILV_FOREACH (nodes, i, presets)
        {
            const auto* preset = lilv_nodes_get (presets, i);
            lilv_world_load_resource (d.world, preset);
            // `value` gives an empty string for a missing label as well as for an empty one, so
            // both cases fail here.
            EXPECT_NE (d.value (preset, rdfsLabel), "") << lilv_node_as_uri (preset);
        }
        lilv_nodes_free (presets);
    }
}

// The plug-in loaded through the framework's LV2 hosting, stereo, prepared.
struct Hosted
{
    // Each early return leaves `instance` null. A test must check it before calling `idle`,
    // `named` or `processorState`, which all use it directly.
    Hosted()
    {
        if (quorvel::test::installedInSystemFolders (QUORVEL_LV2_URI))
        {
            ADD_FAILURE() << "an installed copy of " << QUORVEL_LV2_URI
                          << " in the system folders would be loaded instead of the build";
            return;
        }
        juce::OwnedArray<juce::PluginDescription> found;
        // An LV2 plug-in is identified by its URI, so that stands where other formats take a file
        // path.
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
        // The block is processed in place, so the buffer needs room for inputs and outputs alike;
        // it has two channels even if the instance reports fewer outputs.
        juce::AudioBuffer<float> buffer (std::max (2, instance->getTotalNumOutputChannels()), blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
    }

    // Searches by display name, since that is what the hosted parameters share with ours through
    // the port names. The first match wins, and an unknown name gives null.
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
        // The state is text. The search finds the key, then the first quote after it, then the
        // next quote. With the quotes at 150 and 180, the value is the 29 characters from 151 up
        // to 180. If any of the three is missing, the result is null.
        const auto key = text.indexOf (QUORVEL_LV2_URI ":StateString>");
        const auto open = text.indexOfChar (key, '"');
        const auto close = text.indexOfChar (open + 1, '"');
        if (key < 0 || open < 0 || close < 0)
            return nullptr;
        juce::MemoryBlock ours;
        // This reads JUCE's own base64 form, which begins with the size and a dot, so a standard
        // decoder would not do in its place.
        if (! ours.fromBase64Encoding (text.substring (open + 1, close)))
            return nullptr;
        auto p = std::make_unique<QuorvelProcessor>();
        p->setStateInformation (ours.getData(), static_cast<int> (ours.getSize()));
        return p;
    }

    // Declared before `instance` and therefore destroyed after it, so the format outlives the
    // plug-in it created.
    std::unique_ptr<juce::LV2PluginFormat> format = quorvel::test::builtLv2Format (QUORVEL_LV2_FOLDER);
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Whether the processor's saved state keeps `parameter` at `normalised`.
bool savedAs (const juce::RangedAudioParameter& parameter, float normalised)
{
    // One processor saves and a second, fresh one loads, so a value that the state leaves out does
    // not reach the copy. A value the copy already held from the start gives true either way.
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
            // Spreads the options evenly over 0 to 1, so at least two steps are needed. With six
            // options, option 5 is 1.0, option 3 is 3 / 5 = 0.6 and option 0 is 0.
            const auto normalised = static_cast<float> (k) / static_cast<float> (steps - 1);
            const auto option = parameter->getText (normalised, 100);
            SCOPED_TRACE (option);
            // The framework's hosting shows a switch as a switch, without
            // the names; it is set by its value.
            if (! parameter->isBoolean())
                EXPECT_TRUE (hosted->getAllValueStrings().contains (option));
            hosted->beginChangeGesture();
            // A choice goes from its name to a value through the host's own parameter, which is
            // the mapping under test.
            hosted->setValueNotifyingHost (parameter->isBoolean() ? normalised : hosted->getValueForText (option));
            hosted->endChangeGesture();
            // The change waits in the host until a block is processed; read before that, the state
            // would still hold the previous option.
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
    // Listens from construction to destruction and keeps a reference, so it must be declared after
    // the instance it watches and so be destroyed first.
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
    // Keeps the latest value for each parameter index. An index missing from the map means that
    // nothing was reported for it.
    void parameterValueChanged (int index, float value) override { values[index] = value; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioPluginInstance& instance;
    std::map<int, float> values;
};

// Moves a hosted parameter to a plain value, as a host's generic editor does.
void move (Hosted& host, const juce::RangedAudioParameter& ours, float plain)
{
    auto* hosted = host.named (ours.getName (100));
    // A failed assertion here leaves only this function; the calling test carries on.
    ASSERT_NE (hosted, nullptr) << ours.getName (100);
    const auto& range = ours.getNormalisableRange();
    hosted->beginChangeGesture();
    // The host knows only the minimum and maximum of a port, so the mapping is linear and does not
    // use the parameter's own conversion. On a range of 0 to 5, a plain 3 becomes 0.6.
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
    // Lets reports from the start-up pass before the listener is attached, so what it records
    // comes from the restore.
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
        // The restored value goes to its plain form first and then through the same linear mapping
        // as in `move`, because the processor's own 0 to 1 scale need not be linear. The tolerance
        // covers float rounding.
        EXPECT_NEAR (it->second, (plain - range.start) / (range.end - range.start), 1.0e-6f);
        EXPECT_NEAR (hosted->getValue(), it->second, 1.0e-6f);
    }
}

// An input control port cannot be written by the plug-in: without our UI
// open, a learned controller's move of X reaches the sound and the saved
// state, not the host's control, and the host's next move of that control
// wins (our UI, while open, hands such moves to the host).
TEST (Lv2Bundle, AMidiControlledParameterActsUntilTheHostMovesItsControl)
{
    QuorvelProcessor ours;
    Hosted host;
    ASSERT_NE (host.instance, nullptr);
    // Assigns controller 20 to X, and the block after it delivers the assignment before the
    // controller message is sent.
    move (host, *ours.ranged[QuorvelProcessor::ccX], 20.0f);
    host.idle();

    juce::AudioBuffer<float> buffer (std::max (2, host.instance->getTotalNumOutputChannels()), blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    // Channel 1, controller 20, at the top value of 127, placed at sample 10 of the 256 in this
    // block.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 10);
    host.instance->processBlock (buffer, midi);
    host.idle();

    auto* x = host.named (ours.ranged[QuorvelProcessor::x]->getName (100));
    ASSERT_NE (x, nullptr);
    // The test has not moved this control, so 0.6 is the value it started with: the controller
    // left the host's side alone.
    EXPECT_FLOAT_EQ (x->getValue(), 0.6f);
    auto state = host.processorState();
    ASSERT_NE (state, nullptr);
    // The controller's full 127 has become 1.0 in the processor, while the host still shows 0.6.
    EXPECT_EQ (state->raw[QuorvelProcessor::x]->load(), 1.0f);

    // 0.2 differs from both the host's 0.6 and the controller's 1.0, so the final check can tell
    // which of the moves won.
    move (host, *ours.ranged[QuorvelProcessor::x], 0.2f);
    host.idle();
    // Each call decodes a new snapshot; the earlier one does not follow later changes.
    state = host.processorState();
    ASSERT_NE (state, nullptr);
    EXPECT_FLOAT_EQ (state->raw[QuorvelProcessor::x]->load(), 0.2f);
}

} // namespace
