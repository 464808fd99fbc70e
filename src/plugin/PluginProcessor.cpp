// Construction, lifecycle, buses and identity.
#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "PresetTable.h"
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

// The VST3's program list offers the factory presets to the host's preset
// menu, after a first program that stands for the player's own sound and
// changes nothing: a session that stored program 0, as every session did
// before the list existed, loads its state untouched, and choosing program 0
// never overwrites a sound. The LV2 lists its presets in its own bundle and
// the standalone has its preset box, so both keep the one unnamed program.
namespace
{
bool listsPrograms (juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper == juce::AudioProcessor::wrapperType_VST3;
}

// A host may hold its own locks while it sets a parameter, changes the
// program or loads a state, and expects no call back before it returns.
// The framework's VST3 wrapper answers a parameter move or a program change
// on the spot when it comes on the message thread (a performEdit, a
// restartComponent), and queues its answer itself on any other thread. So
// what the processor does in answer to a host's call on the message thread
// waits for the message loop: the host hears of it just after its call.
bool answersOnTheSpot()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}
} // namespace

int QuorvelProcessor::getNumPrograms()
{
    return listsPrograms (wrapperType) ? 1 + quorvel::presetCount : 1;
}

int QuorvelProcessor::getCurrentProgram()
{
    if (! listsPrograms (wrapperType))
        return 0;
    // A program asked for and not yet applied is the current one already.
    if (const auto asked = hostNews.program.load(); asked >= 0)
        return 1 + asked;
    const auto& mark = history.mark;
    return mark.factory >= 0 && ! history.edited() ? 1 + mark.factory : 0;
}

void QuorvelProcessor::setCurrentProgram (int index)
{
    // Only a VST3 host calls this, from its preset menu or its program parameter.
    if (! listsPrograms (wrapperType) || index < 1 || index > quorvel::presetCount)
        return;
    if (! answersOnTheSpot())
    {
        preset (index - 1);
        return;
    }
    // Applying the preset moves every parameter it sets, and the wrapper
    // would report each move to the host within the host's own call.
    hostNews.program.store (index - 1);
    hostNews.triggerAsyncUpdate();
}

const juce::String QuorvelProcessor::getProgramName (int index)
{
    if (! listsPrograms (wrapperType) || index < 0 || index > quorvel::presetCount)
        return {};
    return index == 0 ? juce::String ("Your own sound") : juce::String (quorvel::presetTitle (index - 1));
}

void QuorvelProcessor::changeProgramName (int, const juce::String&) {}

void QuorvelProcessor::programMoved()
{
    if (! listsPrograms (wrapperType))
        return;
    if (! answersOnTheSpot())
    {
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
        return;
    }
    hostNews.programMoved.store (true);
    hostNews.triggerAsyncUpdate();
}

void QuorvelProcessor::HostNews::handleAsyncUpdate()
{
    // The preset first: applying it is news of its own.
    if (const auto index = program.exchange (-1); index >= 0)
        processor.preset (index);
    if (programMoved.exchange (false))
        processor.updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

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
