#include "ArdourVst3Buses.h"

namespace quorvel
{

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

} // namespace quorvel
