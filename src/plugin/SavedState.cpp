#include "SavedState.h"
#include "ParameterText.h"
#include "workarounds/PlainStateText.h"
#include "workarounds/XmlNesting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>

namespace quorvel::state
{

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// Parameters a format-1 state may lack, and the value it loads them with.
struct LaterParameter
{
    Parameter parameter;
    float value;
};
constexpr LaterParameter addedDuringFormat1[] = { { ParameterIndex::detector, 0.0f } };

juce::String number (double v)
{
    return juce::String (v, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::Result refused (const juce::String& reason)
{
    return juce::Result::fail (reason);
}

// The state's format: 1 without the attribute, else the attribute's number.
juce::Result formatOf (const juce::ValueTree& tree, int& format)
{
    if (! tree.hasProperty (versionAttribute))
    {
        format = 1;
        return juce::Result::ok();
    }
    const auto text = tree.getProperty (versionAttribute).toString();
    double v = 0.0;
    if (! readNumber (text, v) || v != static_cast<double> (static_cast<int> (v)) || v < 2.0)
        return refused ("its version \"" + text + "\" is not a version of this plug-in's state");
    if (v > version)
        return refused ("it was saved by a later version of the plug-in (state version " + number (v)
                        + "; this one reads versions up to " + juce::String (version) + ")");
    format = static_cast<int> (v);
    return juce::Result::ok();
}

// The whole block as the framework's wrapper around plain text of ours.
juce::Result checkWrapper (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1)
        return refused ("it is empty");
    if (sizeInBytes > sizeLimit)
        return refused ("it is " + juce::String (sizeInBytes) + " bytes, more than the " + juce::String (sizeLimit)
                        + " a state can be");
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto size = static_cast<juce::uint32> (sizeInBytes);
    if (size <= 8 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return refused ("it does not start like a saved state");

    // The framework's reader parses whatever part of the text is present, and
    // its XML parser forgives a missing closing tag: a block cut short would
    // load. The text must be there in full, as its length field says.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0)
        return refused ("its text is empty");
    if (length > size - 8)
        return refused ("it is cut short (" + juce::String (size - 8) + " of its " + juce::String (length)
                        + " bytes of text)");

    if (const auto at = firstUnplainByte (bytes + 8, length); at >= 0)
        return refused ("its text holds what a saved state never does (byte " + juce::String (8 + at)
                        + ": non-ASCII, an entity, a comment or a processing instruction)");
    if (! xmlNestingWithin (reinterpret_cast<const char*> (bytes + 8), length, nestingLimit))
        return refused ("its elements nest deeper than a saved state's (" + juce::String (nestingLimit)
                        + " levels)");
    return juce::Result::ok();
}
} // namespace

juce::Result read (const void* data, int sizeInBytes, juce::ValueTree& tree)
{
    if (const auto wrapper = checkWrapper (data, sizeInBytes); wrapper.failed())
        return wrapper;

    // The framework compares tag names ignoring case; ours is exact.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return refused ("its text is not well-formed XML");
    if (xml->getTagName() != rootTag)
        return refused ("it is a state of \"" + xml->getTagName() + "\", not of " + rootTag);

    auto loaded = juce::ValueTree::fromXml (*xml);
    if (! loaded.isValid())
        return refused ("its text is not well-formed XML");
    int format = 0;
    if (const auto versionRead = formatOf (loaded, format); versionRead.failed())
        return versionRead;
    loaded.removeProperty (versionAttribute, nullptr);

    std::array<bool, parameterCount> seen {};
    for (auto child : loaded)
    {
        const auto id = child.getProperty (idProperty).toString();
        const auto p = findParameter (id.toStdString());
        if (p < 0)
            return refused ("unknown parameter \"" + id + "\"");
        const auto parameter = static_cast<Parameter> (p);
        if (seen[static_cast<std::size_t> (p)])
            return refused ("parameter \"" + id + "\" is given twice");
        double value = 0.0;
        const auto& valueText = child.getProperty (valueProperty);
        if (valueText.isVoid() || ! readNumber (valueText.toString(), value))
            return refused ("parameter \"" + id + "\": value \"" + valueText.toString() + "\" is not a finite number");
        // A choice, a switch or a count holds whole numbers only: a fraction
        // would be rounded to a value nobody saved.
        if (parameterInfo (parameter).kind != ParameterKind::floating && value != std::floor (value))
            return refused ("parameter \"" + id + "\": " + number (value)
                            + " is not a whole number, as a choice, a switch or a count must be");
        float held = 0.0f;
        if (! heldInRange (parameter, value, held))
        {
            const auto& row = parameterInfo (parameter);
            return refused ("parameter \"" + id + "\": " + number (value) + " is out of range " + number (row.minimum)
                            + " ... " + number (row.maximum));
        }
        seen[static_cast<std::size_t> (p)] = true;
        // The number as read here, so that loading does not read the text a
        // second time with the framework's reader; touch always loads off.
        child.setProperty (valueProperty, parameter == ParameterIndex::touch ? 0.0 : value, nullptr);
    }

    if (format == 1)
    {
        // Complete without the later ones, it takes them at the values it was made with.
        bool withoutLater = true;
        for (int p = 0; p < parameterCount; ++p)
        {
            bool later = false;
            for (const auto& added : addedDuringFormat1)
                later = later || added.parameter == p;
            withoutLater = withoutLater && (later ? ! seen[static_cast<std::size_t> (p)] : seen[static_cast<std::size_t> (p)]);
        }
        if (withoutLater)
            for (const auto& added : addedDuringFormat1)
            {
                juce::ValueTree child ("PARAM");
                child.setProperty (idProperty, parameterInfo (added.parameter).id, nullptr);
                child.setProperty (valueProperty, added.value, nullptr);
                loaded.appendChild (child, nullptr);
                seen[static_cast<std::size_t> (added.parameter)] = true;
            }
    }

    juce::StringArray missing;
    for (int p = 0; p < parameterCount; ++p)
        if (! seen[static_cast<std::size_t> (p)])
            missing.add (parameterTable[p].id);
    if (! missing.isEmpty())
        return refused ("parameters missing: " + missing.joinIntoString (", "));

    tree = loaded;
    return juce::Result::ok();
}

} // namespace quorvel::state
