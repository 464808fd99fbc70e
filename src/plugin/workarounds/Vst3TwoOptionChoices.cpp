/*
 * Builds a choice parameter, using a subclass that denies being discrete when the wrapper is VST3
 * and there are exactly two options.
 */
#include "Vst3TwoOptionChoices.h"

namespace quorvel
{

namespace
{
class ContinuousToTheHost final : public juce::AudioParameterChoice
{
public:
    using juce::AudioParameterChoice::AudioParameterChoice;

private:
    // Only this answer differs; range, texts and conversions are inherited.
    bool isDiscrete() const override { return false; }
};
} // namespace

std::unique_ptr<juce::AudioParameterChoice> choiceParameter (const juce::ParameterID& id, const juce::String& name,
                                                             const juce::StringArray& choices, int defaultIndex,
                                                             juce::AudioProcessor::WrapperType wrapper)
{
    // Three options, or two in another format, get the plain class.
    if (wrapper == juce::AudioProcessor::wrapperType_VST3 && choices.size() == 2)
        return std::make_unique<ContinuousToTheHost> (id, name, choices, defaultIndex);
    return std::make_unique<juce::AudioParameterChoice> (id, name, choices, defaultIndex);
}

} // namespace quorvel
