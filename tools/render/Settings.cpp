#include "Settings.h"
#include "Options.h"

#include <cmath>

namespace quorvel::render
{

namespace
{
using Parameter = QuorvelProcessor::Parameter;

// The unit a float parameter's display name carries, "(dB)" and the like.
juce::String unitOf (const juce::RangedAudioParameter& p)
{
    const auto name = p.getName (100);
    if (! name.endsWithChar (')'))
        return {};
    return name.fromLastOccurrenceOf ("(", false, false).dropLastCharacters (1);
}

juce::String number (double v)
{
    if (v == std::floor (v))
        return juce::String (static_cast<juce::int64> (v));
    return juce::String (v, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String withUnit (double v, const juce::String& unit)
{
    return unit.isEmpty() ? number (v) : number (v) + " " + unit;
}

juce::String choiceList (const juce::StringArray& choices)
{
    juce::StringArray items;
    for (int i = 0; i < choices.size(); ++i)
        items.add (juce::String (i) + " \"" + choices[i] + "\"");
    return items.joinIntoString (", ");
}

juce::String readFloat (const juce::RangedAudioParameter& p, const juce::String& id, const juce::String& text,
                        float& value)
{
    const auto unit = unitOf (p);
    auto digits = text.trim();
    if (unit.isNotEmpty() && digits.endsWithIgnoreCase (unit))
        digits = digits.dropLastCharacters (unit.length());
    double v = 0.0;
    if (! readNumber (digits, v))
        return id + ": \"" + text + "\" is not a number" + (unit.isEmpty() ? "" : " of " + unit);
    float held = 0.0f;
    if (! QuorvelProcessor::heldInRange (p, v, held))
    {
        const auto& range = p.getNormalisableRange();
        return id + ": " + withUnit (v, unit) + " is out of range " + withUnit (range.start, unit) + " ... "
               + withUnit (range.end, unit);
    }
    value = held;
    return {};
}

juce::String readChoice (const juce::AudioParameterChoice& p, const juce::String& id, const juce::String& text,
                         float& value)
{
    const auto t = text.trim();
    for (int i = 0; i < p.choices.size(); ++i)
        if (t.equalsIgnoreCase (p.choices[i]))
        {
            value = static_cast<float> (i);
            return {};
        }
    double v = 0.0;
    if (readNumber (t, v) && v == std::floor (v) && v >= 0.0 && v < p.choices.size())
    {
        value = static_cast<float> (v);
        return {};
    }
    return id + ": \"" + text + "\" is none of " + choiceList (p.choices);
}

juce::String readSwitch (const juce::String& id, const juce::String& text, float& value)
{
    const auto t = text.trim().toLowerCase();
    for (const auto* on : { "on", "true", "yes", "1" })
        if (t == on)
        {
            value = 1.0f;
            return {};
        }
    for (const auto* off : { "off", "false", "no", "0" })
        if (t == off)
        {
            value = 0.0f;
            return {};
        }
    return id + ": \"" + text + "\" is neither on nor off";
}

juce::String readWhole (const juce::AudioParameterInt& p, const juce::String& id, const juce::String& text,
                        float& value)
{
    double v = 0.0;
    if (! readNumber (text, v) || v != std::floor (v))
        return id + ": \"" + text + "\" is not a whole number";
    const auto range = p.getRange();
    if (v < range.getStart() || v > range.getEnd())
        return id + ": " + number (v) + " is out of range " + juce::String (range.getStart()) + " ... "
               + juce::String (range.getEnd());
    value = static_cast<float> (v);
    return {};
}

const char* const presetNames[presetCount] = {
    "Knockout / resonant punch",    "Rubber Glove / sub body",       "Talking Fist / vowel punch",
    "Electric Jab / ring zap",      "Broken Knuckles / double hit",  "Slow Motion / reverse dive",
};
} // namespace

juce::String readSetting (const QuorvelProcessor& processor, const juce::String& text, Setting& setting)
{
    if (! text.containsChar ('='))
        return "--set needs ID=VALUE, not \"" + text + "\"";
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = text.fromFirstOccurrenceOf ("=", false, false);

    for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
    {
        const auto p = static_cast<Parameter> (i);
        if (id != QuorvelProcessor::id (p))
            continue;
        const auto& parameter = *processor.ranged[static_cast<std::size_t> (i)];
        setting.parameter = p;
        if (valueText.trim().isEmpty())
            return id + ": no value given";
        if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
            return readChoice (*choice, id, valueText, setting.value);
        if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
            return readSwitch (id, valueText, setting.value);
        if (const auto* whole = dynamic_cast<const juce::AudioParameterInt*> (&parameter))
            return readWhole (*whole, id, valueText, setting.value);
        return readFloat (parameter, id, valueText, setting.value);
    }
    return "unknown parameter \"" + id + "\" (--list shows them)";
}

const char* presetName (int index)
{
    return presetNames[index];
}

int findPreset (const juce::String& text)
{
    const auto t = text.trim();
    double v = 0.0;
    if (readNumber (t, v))
        return (v == std::floor (v) && v >= 1.0 && v <= presetCount) ? static_cast<int> (v) - 1 : -1;
    for (int i = 0; i < presetCount; ++i)
    {
        const juce::String name (presetNames[i]);
        if (t.equalsIgnoreCase (name) || t.equalsIgnoreCase (name.upToFirstOccurrenceOf (" / ", false, false)))
            return i;
    }
    return -1;
}

juce::String listing (const QuorvelProcessor& processor)
{
    juce::String out = "Parameters (--set ID=VALUE):\n";
    for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
    {
        const auto& p = *processor.ranged[static_cast<std::size_t> (i)];
        const auto id = juce::String (QuorvelProcessor::id (static_cast<Parameter> (i)));
        const auto plainDefault = p.convertFrom0to1 (p.getDefaultValue());
        juce::String values;
        if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
            values = choiceList (choice->choices) + "; default " + juce::String (static_cast<int> (plainDefault));
        else if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
            values = juce::String ("on/off; default ") + (plainDefault > 0.5f ? "on" : "off");
        else
        {
            const auto unit = unitOf (p);
            const auto& range = p.getNormalisableRange();
            values = withUnit (range.start, unit) + " ... " + withUnit (range.end, unit) + "; default "
                     + withUnit (plainDefault, unit);
            if (dynamic_cast<const juce::AudioParameterInt*> (&p) != nullptr)
                values << (range.end > 127.0f ? " (-1 none, 0-127 a controller, 128-255 128 + a note)"
                                              : " (-1 none, 0-127 a controller)");
        }
        out << "  " << id.paddedRight (' ', 12) << " " << p.getName (100).paddedRight (' ', 28) << " " << values
            << "\n";
    }
    out << "\nPresets (--preset N or NAME):\n";
    for (int i = 0; i < presetCount; ++i)
        out << "  " << (i + 1) << "  " << presetNames[i] << "\n";
    return out;
}

} // namespace quorvel::render
