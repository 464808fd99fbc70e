// The parameters' layout from the parameter table, their text conversions and set().
#include "PluginProcessor.h"
#include "ParameterText.h"
#include "workarounds/Vst3TwoOptionChoices.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace quorvel
{

juce::String valueToText (float value, int decimals)
{
    // Any nonzero count takes the printf path, which rounds the stored value itself: 0.25f is
    // exact in binary.
    if (decimals != 0)
    {
        // The longest finite float has 39 digits before the point; with sign, point and terminator
        // that leaves room for 22 decimals, and snprintf cuts off what does not fit.
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, static_cast<double> (value));
        return juce::String (text);
    }
    // std::round rounds halves away from zero.
    const auto rounded = std::round (static_cast<double> (value));
    // Converting an infinity or NaN to an integer is undefined, so these take the framework's own
    // float text instead.
    if (! std::isfinite (rounded))
        return juce::String (value);
    // Going through an integer also loses the sign of a negative zero: -0.4 rounds to -0.0 and
    // shows as "0".
    return juce::String (static_cast<juce::int64> (rounded));
}

float textToValue (const juce::String& text)
{
    return text.getFloatValue();
}

bool readNumber (const juce::String& text, double& value)
{
    // from_chars skips no white space, hence the trim. The string must stay alive while the
    // pointers into it are used.
    const auto utf8 = text.trim().toStdString();
    const auto* first = utf8.data();
    const auto* last = first + utf8.size();
    // from_chars takes a '-' but no '+', so one plus is stepped over: "+5" is read as "5". "+-5",
    // "++5" and a lone "+" keep theirs and fail below.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    if (first == last)
        return false;
    // "3 dB" parses but stops short of the end, "1e999" reports a range error, and "inf" parses
    // whole, so each of the three tests is needed.
    const auto [end, error] = std::from_chars (first, last, value);
    return error == std::errc() && end == last && std::isfinite (value);
}

bool heldInRange (Parameter parameter, double value, float& held)
{
    const auto& row = parameterInfo (parameter);
    // Narrowing a double beyond float's range is undefined, so it is limited first. A NaN passes
    // through the limit and fails both comparisons.
    held = static_cast<float> (juce::jlimit (-1.0e30, 1.0e30, value));
    return held >= row.minimum && held <= row.maximum;
}

} // namespace quorvel

juce::AudioProcessorValueTreeState::ParameterLayout QuorvelProcessor::layout (WrapperType wrapper)
{
    using quorvel::ParameterKind;
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    for (const auto& row : quorvel::parameterTable)
    {
        const juce::ParameterID pid { row.id, 1 };
        switch (row.kind)
        {
            case ParameterKind::floating:
            {
                // Copied because the lambda lives on in the parameter after this loop has ended.
                const auto decimals = row.decimals;
                const auto attributes = juce::AudioParameterFloatAttributes()
                                            .withStringFromValueFunction ([decimals] (float value, int)
                                                                          { return quorvel::valueToText (value, decimals); })
                                            .withValueFromStringFunction ([] (const juce::String& text)
                                                                          { return quorvel::textToValue (text); });
                // The interval 0 means no snapping to steps.
                result.add (std::make_unique<juce::AudioParameterFloat> (
                    pid, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, 0.0f, row.skew, false),
                    row.defaultValue, attributes));
                break;
            }
            case ParameterKind::choice:
            {
                juce::StringArray choices;
                for (const auto* label : row.choices)
                    choices.add (label);
                // Declared for the format it runs in (Vst3TwoOptionChoices.h).
                result.add (quorvel::choiceParameter (pid, row.name, choices, static_cast<int> (row.defaultValue),
                                                      wrapper));
                break;
            }
            case ParameterKind::toggle:
                result.add (std::make_unique<juce::AudioParameterBool> (pid, row.name, row.defaultValue > 0.5f));
                break;
            case ParameterKind::integer:
                result.add (std::make_unique<juce::AudioParameterInt> (pid, row.name, static_cast<int> (row.minimum),
                                                                       static_cast<int> (row.maximum),
                                                                       static_cast<int> (row.defaultValue)));
                break;
        }
    }
    return result;
}

void QuorvelProcessor::set (Parameter p, float value)
{
    // A value that is not a number has no place in any range; it is dropped.
    if (std::isnan (value))
        return;
    auto* parameter = ranged[p];
    // The host works in 0 to 1; convertTo0to1 also brings a value outside the range to its nearest
    // end.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
