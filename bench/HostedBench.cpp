// The built LV2 and VST3 bundles in the framework's own plug-in hosting, beside
// the nearest peer, Calf Envelope Filter (LV2, Debian's calf-plugins), on two
// real guitar takes and on silence: 64-frame blocks at 48 kHz.
//
// Every round runs every plug-in over every input once, one after the other,
// and each figure is the median over the rounds, so that the machine's drift in
// speed reaches all plug-ins alike: absolute times move by more than a third
// between runs, the ratios measured in one run are what count. Prints ns per
// frame (with the range over the rounds), each of ours beside the peer, and
// the VST3 beside the LV2. Without the peer it says so and prints ours alone.
//
// "VST3 direct" is a second instance of the VST3 that the framework's host
// prepares but whose blocks go straight to the plug-in's own process call
// (no parameter changes, no events, no transport), as the thinnest host
// would send them: the framework's VST3 host spends per block, in its own
// code, time that grows with the plug-in's parameter count, and the VST3
// wrapper adds 16 x 130 MIDI controller parameters to every plug-in that takes
// MIDI. "VST3 direct" beside "VST3" shows what that host costs and "VST3
// direct" beside "LV2" what the plug-in side of the VST3 costs.
//
//   hosted_bench [--rounds N] [--only LV2|"LV2 PT"|VST3|"VST3 direct"|Calf]
// (--only runs one plug-in alone, for a profiler.)
//
// "LV2 PT" is a second LV2 instance with the pick detector set to "Pick
// transient" (the others keep "Level jump", the default): "LV2 PT" beside
// "LV2" is what that detector costs.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr const char* peerUri = "http://calf.sourceforge.net/plugins/EnvelopeFilter";

struct Input
{
    std::string name;
    std::vector<float> samples;
    int untimedLead = 0; // frames run before the clock starts (lets a previous input's tail die away)
};

struct Release
{
    void operator() (Steinberg::FUnknown* p) const { p->release(); }
};

struct Plugin
{
    std::string name;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // For "VST3 direct": the instance's own audio processor, called in place
    // of the framework's host. Released before the instance goes.
    std::unique_ptr<Steinberg::Vst::IAudioProcessor, Release> direct;
    juce::AudioBuffer<float> buffer;
    std::vector<std::vector<double>> nsPerFrame; // per input, one entry per round
};

// The VST3 instance's audio processor interface, or nothing.
std::unique_ptr<Steinberg::Vst::IAudioProcessor, Release> audioProcessorOf (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    auto* component = visitor.component;
    void* processor = nullptr;
    if (component == nullptr
        || component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, &processor) != Steinberg::kResultOk)
        return nullptr;
    return std::unique_ptr<Steinberg::Vst::IAudioProcessor, Release> (static_cast<Steinberg::Vst::IAudioProcessor*> (processor));
}

// One block straight into the plug-in: one stereo bus each way, processed in place.
void processDirect (Steinberg::Vst::IAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    Steinberg::Vst::AudioBusBuffers in, out;
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = out.channelBuffers32 = const_cast<float**> (buffer.getArrayOfWritePointers());
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = buffer.getNumSamples();
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    processor.process (data);
}

// A mono take, or nothing (with the reason printed) if it cannot be used.
std::vector<float> readTake (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        std::printf ("%s: not readable, left out\n", file.getFullPathName().toRawUTF8());
        return {};
    }
    if (reader->sampleRate != rate || reader->lengthInSamples < blockSize)
    {
        std::printf ("%s: %.0f Hz, %lld frames; needs %.0f Hz, left out\n", file.getFullPathName().toRawUTF8(),
                     reader->sampleRate, static_cast<long long> (reader->lengthInSamples), rate);
        return {};
    }
    juce::AudioBuffer<float> take (1, static_cast<int> (reader->lengthInSamples));
    reader->read (&take, 0, take.getNumSamples(), 0, true, false);
    return { take.getReadPointer (0), take.getReadPointer (0) + take.getNumSamples() };
}

// An instance prepared as a host prepares it; ours get stereo in and out, the
// peer keeps its own layout (stereo in and out, its side-chain inputs off).
// Channels beyond the first two, if any, are fed silence.
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& identifier,
                                                 bool stereo)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
    if (instance == nullptr)
        return nullptr;
    if (stereo)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! instance->setBusesLayout (layout))
            return nullptr;
    }
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);
    return instance;
}

// Sets the instance's pick detector to "Pick transient", the second of its
// two choices, as a host's automation would.
bool choosePickTransient (juce::AudioPluginInstance& instance)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == "Pick detector")
        {
            parameter->setValueNotifyingHost (1.0f);
            return true;
        }
    return false;
}

// Whether a bundle in one of the system's LV2 folders declares `uri`: the LV2
// host loads those folders first, and an installed copy of ours there would
// be measured in place of the one just built.
bool installedElsewhere (const char* uri)
{
    for (const char* folder : { "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2" })
        for (const auto& manifest : juce::File (folder).findChildFiles (juce::File::findFiles, true, "manifest.ttl"))
            if (manifest.loadFileAsString().contains (uri))
                return true;
    return false;
}

// One timed pass of `input` through `p`, in ns per frame.
double pass (Plugin& p, const Input& input)
{
    auto& buffer = p.buffer;
    juce::MidiBuffer midi;
    const auto run = [&] (std::size_t from, std::size_t to)
    {
        for (std::size_t at = from; at + blockSize <= to; at += blockSize)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                if (c < 2)
                    std::copy_n (input.samples.data() + at, blockSize, buffer.getWritePointer (c));
                else
                    buffer.clear (c, 0, blockSize);
            midi.clear();
            if (p.direct != nullptr)
                processDirect (*p.direct, buffer);
            else
                p.instance->processBlock (buffer, midi);
        }
    };
    const auto lead = std::min (static_cast<std::size_t> (input.untimedLead), input.samples.size());
    run (0, lead);
    const auto start = std::chrono::steady_clock::now();
    run (lead, input.samples.size());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto frames = (input.samples.size() - lead) / blockSize * blockSize;
    return std::chrono::duration<double, std::nano> (elapsed).count() / static_cast<double> (frames);
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

const Plugin* named (const std::vector<Plugin>& plugins, const char* name)
{
    for (const auto& p : plugins)
        if (p.name == name)
            return &p;
    return nullptr;
}

void printRatio (const Plugin* a, const Plugin* b, std::size_t input)
{
    if (a != nullptr && b != nullptr)
        std::printf ("  %9.3f", median (a->nsPerFrame[input]) / median (b->nsPerFrame[input]));
    else
        std::printf ("  %9s", "-");
}
} // namespace

int main (int argc, char** argv)
{
    int rounds = 9;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::max (1, std::atoi (argv[i + 1]));
        else if (std::strcmp (argv[i], "--only") == 0)
            only = argv[i + 1];
    }

    juce::ScopedJuceInitialiser_GUI framework;

    // The LV2 host also loads the user's own LV2 folder; an empty stand-in
    // keeps an installed copy of ours from answering for the bundle just built.
    char home[] = "/tmp/quorvel-hosted-bench-XXXXXX";
    if (mkdtemp (home) != nullptr)
        setenv ("HOME", home, 1);

    juce::LV2PluginFormat lv2;
    juce::VST3PluginFormat vst3;
    lv2.searchPathsForPlugins (juce::FileSearchPath (QUORVEL_LV2_FOLDER), false, false);

    std::vector<Plugin> plugins;
    const auto add = [&] (const char* name, std::unique_ptr<juce::AudioPluginInstance> instance, bool direct = false)
    {
        if (instance == nullptr)
            return;
        Plugin p { name, std::move (instance), nullptr, {}, {} };
        if (direct && (p.direct = audioProcessorOf (*p.instance)) == nullptr)
        {
            std::printf ("%s: no audio processor interface; left out\n", name);
            return;
        }
        const auto channels = std::max ({ 2, p.instance->getTotalNumInputChannels(), p.instance->getTotalNumOutputChannels() });
        p.buffer.setSize (channels, blockSize);
        // The host's own per-block work grows with this count.
        std::printf ("%-12s %d parameters seen by the host, %d in, %d out\n", name, p.instance->getParameters().size(),
                     p.instance->getTotalNumInputChannels(), p.instance->getTotalNumOutputChannels());
        plugins.push_back (std::move (p));
    };
    const auto wanted = [&] (const char* name) { return only.empty() || only == name; };

    if (wanted ("LV2"))
    {
        if (installedElsewhere (QUORVEL_LV2_URI))
            std::printf ("LV2: a copy of ours is installed in a system LV2 folder and would answer for the built bundle; left out\n");
        else if (auto instance = load (lv2, QUORVEL_LV2_URI, true))
            add ("LV2", std::move (instance));
        else
            std::printf ("LV2: the built bundle in %s did not load; left out\n", QUORVEL_LV2_FOLDER);
    }
    if (wanted ("LV2 PT") && ! installedElsewhere (QUORVEL_LV2_URI))
    {
        if (auto instance = load (lv2, QUORVEL_LV2_URI, true))
        {
            if (choosePickTransient (*instance))
                add ("LV2 PT", std::move (instance));
            else
                std::printf ("LV2 PT: no \"Pick detector\" parameter; left out\n");
        }
    }
    if (wanted ("VST3"))
    {
        if (auto instance = load (vst3, QUORVEL_VST3_BUNDLE, true))
            add ("VST3", std::move (instance));
        else
            std::printf ("VST3: the built bundle %s did not load; left out\n", QUORVEL_VST3_BUNDLE);
    }
    if (wanted ("VST3 direct"))
    {
        if (auto instance = load (vst3, QUORVEL_VST3_BUNDLE, true))
            add ("VST3 direct", std::move (instance), true);
        else
            std::printf ("VST3 direct: the built bundle %s did not load; left out\n", QUORVEL_VST3_BUNDLE);
    }
    if (wanted ("Calf"))
    {
        if (auto instance = load (lv2, peerUri, false))
            add ("Calf", std::move (instance));
        else
            std::printf ("Calf Envelope Filter (%s) not found (Debian package calf-plugins); the peer is left out\n", peerUri);
    }

    std::vector<Input> inputs;
    for (const char* take : { "seq_steel_mixed_120bpm", "seq_palmmute_16ths_120bpm" })
    {
        auto samples = readTake (juce::File (QUORVEL_AUDIO_FOLDER).getChildFile (juce::String (take) + ".wav"));
        if (! samples.empty())
            inputs.push_back ({ take, std::move (samples) });
    }
    // Eight seconds of rest after 2.5 s untimed, longer than any tail.
    inputs.push_back ({ "silence", std::vector<float> (static_cast<std::size_t> (rate * 10.5), 0.0f),
                        static_cast<int> (rate * 2.5) });

    if (plugins.empty())
    {
        std::printf ("nothing to measure\n");
        juce::File (home).deleteRecursively();
        return 1;
    }

    {
        // As hosts do, the whole run flushes denormals to zero.
        juce::ScopedNoDenormals noDenormals;
        for (auto& p : plugins)
        {
            p.nsPerFrame.assign (inputs.size(), {});
            for (const auto& input : inputs) // a first round untimed: code, tables and buffers warm
                pass (p, input);
        }
        // Each round starts with the next plug-in, so that none is always
        // measured first or right after the same neighbour.
        for (int round = 0; round < rounds; ++round)
            for (std::size_t i = 0; i < inputs.size(); ++i)
                for (std::size_t k = 0; k < plugins.size(); ++k)
                {
                    auto& p = plugins[(k + static_cast<std::size_t> (round)) % plugins.size()];
                    p.nsPerFrame[i].push_back (pass (p, inputs[i]));
                }
    }

    std::printf ("\nHosted, %d-frame blocks at %.0f Hz, median of %d interleaved rounds, ns per frame [min-max over rounds]\n",
                 blockSize, rate, rounds);
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        std::printf ("  %-27s", inputs[i].name.c_str());
        for (const auto& p : plugins)
        {
            const auto& v = p.nsPerFrame[i];
            std::printf ("  %s %7.2f [%.2f-%.2f]", p.name.c_str(), median (v), *std::min_element (v.begin(), v.end()),
                         *std::max_element (v.begin(), v.end()));
        }
        std::printf ("\n");
    }

    const auto* ourLv2 = named (plugins, "LV2");
    if (const auto* transient = named (plugins, "LV2 PT"); transient != nullptr && ourLv2 != nullptr)
    {
        std::printf ("\n\"Pick transient\" beside \"Level jump\" (LV2 PT / LV2), this run:\n");
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            std::printf ("  %-27s", inputs[i].name.c_str());
            printRatio (transient, ourLv2, i);
            std::printf ("\n");
        }
    }
    const auto* ourVst3 = named (plugins, "VST3");
    const auto* ourDirect = named (plugins, "VST3 direct");
    const auto* peer = named (plugins, "Calf");
    std::printf ("\nRatios of the medians, this run (VST3d: VST3 direct):\n  %-27s  %9s  %9s  %9s  %9s  %9s\n", "input",
                 "LV2/Calf", "VST3/Calf", "VST3/LV2", "VST3d/LV2", "VST3/VST3d");
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        std::printf ("  %-27s", inputs[i].name.c_str());
        printRatio (ourLv2, peer, i);
        printRatio (ourVst3, peer, i);
        printRatio (ourVst3, ourLv2, i);
        printRatio (ourDirect, ourLv2, i);
        printRatio (ourVst3, ourDirect, i);
        std::printf ("\n");
    }
    if (ourVst3 != nullptr && ourDirect != nullptr)
    {
        std::printf ("\nThe framework's VST3 host around the plug-in (VST3 - VST3 direct), ns per %d-frame block:\n", blockSize);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            std::printf ("  %-27s  %9.0f\n", inputs[i].name.c_str(),
                         (median (ourVst3->nsPerFrame[i]) - median (ourDirect->nsPerFrame[i])) * blockSize);
    }

    plugins.clear();
    juce::File (home).deleteRecursively();
    return 0;
}
