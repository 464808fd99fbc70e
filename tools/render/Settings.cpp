/*
 * Turns the text of a --set argument into a parameter and a plain float, and prints the values
 * that such text may take. The parameter table drives both directions: a row's kind picks the
 * reader here and the wording in the listing, so the limits shown and the limits enforced come
 * from the same row. Each reader returns an empty string on success, or a message that starts with
 * the parameter's id, and stores its value only on success.
 */
#include "Settings.h"
#include "Options.h"
#include "ParameterText.h"
#include "PresetTable.h"

#include <cmath>

namespace quorvel::render
{

namespace
{
using Parameter = QuorvelProcessor::Parameter;

const quorvel::ParameterInfo& rowOf (Parameter p)
{
    return quorvel::parameterInfo (p);
}

juce::String unitOf (Parameter p)
{
    return quorvel::unitSymbol (rowOf (p).unit);
}

// Whole values print without a decimal point; others are rounded to four places and lose their
// trailing zeros, so 0.25 goes from "0.2500" to "0.25". A tiny value such as 0.00001 becomes
// "0.0000", then "0.", and finally "0".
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

juce::String choiceList (const quorvel::Labels& choices)
{
    juce::StringArray items;
    for (int i = 0; i < choices.count; ++i)
        items.add (juce::String (i) + " \"" + choices[i] + "\"");
    return items.joinIntoString (", ");
}

juce::String readFloat (Parameter parameter, const juce::String& id, const juce::String& text, float& value)
{
    const auto unit = unitOf (parameter);
    // The unit is optional and matched in any case; it is cut off before parsing because only the
    // digits go to `readNumber`. A different unit stays in the text.
    auto digits = text.trim();
    if (unit.isNotEmpty() && digits.endsWithIgnoreCase (unit))
        digits = digits.dropLastCharacters (unit.length());
    double v = 0.0;
    if (! readNumber (digits, v))
        return id + ": \"" + text + "\" is not a number" + (unit.isEmpty() ? "" : " of " + unit);
    // The range check fills a local, so `value` keeps its old content when the number is refused.
    float held = 0.0f;
    if (! quorvel::heldInRange (parameter, v, held))
    {
        const auto& row = rowOf (parameter);
        return id + ": " + withUnit (v, unit) + " is out of range " + withUnit (row.minimum, unit) + " ... "
               + withUnit (row.maximum, unit);
    }
    value = held;
    return {};
}

juce::String readChoice (const quorvel::Labels& choices, const juce::String& id, const juce::String& text,
                         float& value)
{
    // Labels are tried before indices, so a label that looks like a number wins over the position
    // of that number. Indices count from 0: with three choices 0, 1 and 2 are accepted, while 3
    // and 1.5 are refused with the full list.
    const auto t = text.trim();
    for (int i = 0; i < choices.count; ++i)
        if (t.equalsIgnoreCase (choices[i]))
        {
            value = static_cast<float> (i);
            return {};
        }
    double v = 0.0;
    if (readNumber (t, v) && v == std::floor (v) && v >= 0.0 && v < choices.count)
    {
        value = static_cast<float> (v);
        return {};
    }
    return id + ": \"" + text + "\" is none of " + choiceList (choices);
}

juce::String readSwitch (const juce::String& id, const juce::String& text, float& value)
{
    // Lower-casing the text makes the words match in any case. Only these exact words count: "2"
    // or "0.5" is refused rather than rounded to a state.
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

juce::String readWhole (const quorvel::ParameterInfo& row, const juce::String& id, const juce::String& text,
                        float& value)
{
    double v = 0.0;
    if (! readNumber (text, v) || v != std::floor (v))
        return id + ": \"" + text + "\" is not a whole number";
    // The limits are inclusive and compared as double, before the value is narrowed to float. With
    // a range of -1 to 127, both ends pass and 128 is refused.
    if (v < row.minimum || v > row.maximum)
        return id + ": " + number (v) + " is out of range " + number (row.minimum) + " ... " + number (row.maximum);
    value = static_cast<float> (v);
    return {};
}
} // namespace

juce::String readSetting (const juce::String& text, Setting& setting)
{
    if (! text.containsChar ('='))
        return "--set needs ID=VALUE, not \"" + text + "\"";
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    // Splits at the first "=" only, so a further "=" stays in the value and is left to the reader
    // to judge.
    const auto valueText = text.fromFirstOccurrenceOf ("=", false, false);

    const auto found = quorvel::findParameter (id.toStdString());
    if (found < 0)
        return "unknown parameter \"" + id + "\" (--list shows them)";
    const auto p = static_cast<Parameter> (found);
    // Set before the value is checked, so after an error `setting` may already name the new
    // parameter while its value is still the old one.
    setting.parameter = p;
    if (valueText.trim().isEmpty())
        return id + ": no value given";
    const auto& row = rowOf (p);
    switch (row.kind)
    {
        case quorvel::ParameterKind::choice: return readChoice (row.choices, id, valueText, setting.value);
        case quorvel::ParameterKind::toggle: return readSwitch (id, valueText, setting.value);
        case quorvel::ParameterKind::integer: return readWhole (row, id, valueText, setting.value);
        // Floating rows leave the switch for `readFloat` below, which takes the parameter itself
        // because it needs it for the unit and the range check.
        case quorvel::ParameterKind::floating: break;
    }
    return readFloat (p, id, valueText, setting.value);
}

juce::String presetName (int index)
{
    return quorvel::presetTitle (index);
}

int findPreset (const juce::String& text)
{
    const auto t = text.trim();
    double v = 0.0;
    // Numbers count from 1, as the listing prints them: "1" gives index 0, while "0" or "1.5"
    // gives -1. Text that parses as a number is never compared with the names.
    if (readNumber (t, v))
        return (v == std::floor (v) && v >= 1.0 && v <= quorvel::presetCount) ? static_cast<int> (v) - 1 : -1;
    // Both the displayed title and the table's own name are accepted, in any case; the first
    // preset that matches either one wins.
    for (int i = 0; i < quorvel::presetCount; ++i)
        if (t.equalsIgnoreCase (presetName (i)) || t.equalsIgnoreCase (quorvel::presetTable[i].name))
            return i;
    return -1;
}

juce::String listing()
{
    juce::String out = "Parameters (--set ID=VALUE):\n";
    for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
    {
        const auto parameter = static_cast<Parameter> (i);
        const auto& row = rowOf (parameter);
        const auto plainDefault = row.defaultValue;
        juce::String values;
        switch (row.kind)
        {
            case quorvel::ParameterKind::choice:
                // The default is stored as a float but is an index into the choices, so it prints
                // as the same number that stands before its label in the list.
                values = choiceList (row.choices) + "; default " + juce::String (static_cast<int> (plainDefault));
                break;
            case quorvel::ParameterKind::toggle:
                values = juce::String ("on/off; default ") + (plainDefault > 0.5f ? "on" : "off");
                break;
            case quorvel::ParameterKind::floating:
            case quorvel::ParameterKind::integer:
            {
                const auto unit = unitOf (parameter);
                values = withUnit (row.minimum, unit) + " ... " + withUnit (row.maximum, unit) + "; default "
                         + withUnit (plainDefault, unit);
                // The row's maximum decides which legend is shown: above 127 the values for notes
                // are explained too, where 128 + 60 = 188 means note 60.
                if (row.kind == quorvel::ParameterKind::integer)
                    values << (row.maximum > 127.0f ? " (-1 none, 0-127 a controller, 128-255 128 + a note)"
                                                  : " (-1 none, 0-127 a controller)");
                break;
            }
        }
        out << "  " << juce::String (row.id).paddedRight (' ', 12) << " " << juce::String (row.name).paddedRight (' ', 28)
            << " " << values << "\n";
    }
    out << "\nPresets (--preset N or NAME):\n";
    // Prints `i + 1` because `findPreset` subtracts 1 again; the two must change together.
    for (int i = 0; i < quorvel::presetCount; ++i)
        out << "  " << (i + 1) << "  " << presetName (i) << "\n";
    return out;
}

} // namespace quorvel::render
