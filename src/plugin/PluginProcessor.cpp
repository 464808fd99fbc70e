// Construction, lifecycle, buses and identity.
#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>

QuorvelProcessor::QuorvelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Guitar", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Punched Guitar", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "THE_QUORVEL", layout())
{
    for (int p = 0; p < parameterCount; ++p)
    {
        const auto parameter = static_cast<Parameter> (p);
        raw[static_cast<std::size_t> (p)] = parameters.getRawParameterValue (id (parameter));
        ranged[static_cast<std::size_t> (p)] = parameters.getParameter (id (parameter));
    }
}

QuorvelProcessor::~QuorvelProcessor() = default;

const juce::String QuorvelProcessor::getName() const { return "The Quorvel"; }

void QuorvelProcessor::prepareToPlay (double sampleRate, int)
{
    // The engine floors the rate at 8000 Hz (a NaN rate too); an infinite rate
    // would ask for infinite buffers, so it takes the floor as well.
    engine.prepare (std::isfinite (sampleRate) ? sampleRate : 8000.0);
    panicHeld = false;
    setLatencySamples (0);
}

void QuorvelProcessor::releaseResources() {}

void QuorvelProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer& midiMessages)
{
    engine.reset();
    midiMessages.clear();
}

double QuorvelProcessor::getTailLengthSeconds() const { return 2.2; }
bool QuorvelProcessor::acceptsMidi() const { return true; }
bool QuorvelProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* QuorvelProcessor::createEditor()
{
    return new QuorvelEditor (*this);
}

bool QuorvelProcessor::hasEditor() const { return true; }

int QuorvelProcessor::getNumPrograms() { return 1; }
int QuorvelProcessor::getCurrentProgram() { return 0; }
void QuorvelProcessor::setCurrentProgram (int) {}
const juce::String QuorvelProcessor::getProgramName (int) { return {}; }
void QuorvelProcessor::changeProgramName (int, const juce::String&) {}

namespace
{
// Ardour (7.3 at least) sizes a VST3's audio buffers once, from the buses the
// plug-in shows when it is created (stereo here), and keeps passing that many
// channels after it has negotiated mono in and out for a mono track with
// strict I/O. The framework's VST3 wrapper rightly refuses buffers that do not
// match the agreed layout and hands the processor silence instead, so the
// guitar vanished. Kept stereo, the plug-in is fed the track's one channel on
// both inputs and its first output goes back to the track: exactly the
// doubled-mono processing a mono layout gets. Every other host, and Ardour's
// LV2 hosting, keeps the mono layout.
bool vst3InArdour (juce::AudioProcessor::WrapperType wrapper)
{
    // The host is recognised by its executable's name, as the framework does,
    // plus the name of Ardour's headless session tool ("luasession", which
    // the framework does not know).
    static const bool ardour = [] {
        const auto name = juce::File (juce::PluginHostType::getHostPath()).getFileName();
        return name.containsIgnoreCase ("ardour") || name == "luasession";
    }();
    return wrapper == juce::AudioProcessor::wrapperType_VST3 && ardour;
}
} // namespace

bool QuorvelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    if (out == juce::AudioChannelSet::stereo())
        return true;
    return out == juce::AudioChannelSet::mono() && ! vst3InArdour (wrapperType);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvelProcessor();
}
