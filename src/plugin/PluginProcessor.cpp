// Construction, lifecycle, buses and identity.
#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "SavedState.h"
#include "workarounds/ArdourVst3Buses.h"

#include <cmath>

// The base class is constructed before `parameters`, so wrapperType is already known when layout()
// declares the parameters for that plug-in format.
QuorvelProcessor::QuorvelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Guitar", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Punched Guitar", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, quorvel::state::rootTag, layout (wrapperType))
{
    // Each name is looked up once here; afterwards a parameter is reached by its enum index. The
    // pointers belong to `parameters`, which lives as long as the processor.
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
    // Resetting on each bypassed block leaves no punch to resume when bypass ends. The audio
    // buffer is untouched, so the guitar passes straight through.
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

// Input and output must match: mono in with stereo out is refused, as is a disabled pair, which is
// neither mono nor stereo. Mono to mono passes except as a VST3 in Ardour.
bool QuorvelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    if (out == juce::AudioChannelSet::stereo())
        return true;
    // Ardour's VST3 hosting is offered stereo only (ArdourVst3Buses.h).
    return out == juce::AudioChannelSet::mono() && ! quorvel::vst3InArdour (wrapperType);
}

// The entry point JUCE's wrappers call for each plug-in instance; the caller owns and deletes the
// returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvelProcessor();
}
