#include "SavedState.h"
#include "ParameterTable.h"
#include "workarounds/XmlNesting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <charconv>
#include <cmath>

namespace quorvel::state
{

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

juce::Result refused (const juce::String& reason)
{
    return juce::Result::fail (reason);
}

// The whole text must be one number (surrounding white space allowed): a
// missing value or a word is not read as 0.
bool parseNumber (const juce::var& property, double& result)
{
    if (property.isVoid())
        return false;
    if (property.isDouble() || property.isInt() || property.isInt64() || property.isBool())
    {
        result = static_cast<double> (property);
        return std::isfinite (result);
    }
    // The standard reader, not the framework's: that one overflows an int on
    // a long exponent. The text is plain ASCII by now (see plainText).
    const auto text = property.toString().trim().toStdString();
    if (text.empty())
        return false;
    const auto* first = text.data();
    const auto* last = first + text.size();
    const auto [end, error] = std::from_chars (first, last, result);
    return error == std::errc() && end == last && std::isfinite (result);
}

// Our own states are plain ASCII text on one line, numbers and identifiers
// only, with the XML declaration as their one processing instruction. The
// framework's XML parser reads past its buffer on a broken UTF-8 sequence and
// can loop for ever on a processing instruction inside text, so anything
// beyond that plain shape is refused before it is parsed.
bool plainText (const unsigned char* text, juce::uint32 length)
{
    for (juce::uint32 i = 0; i < length; ++i)
    {
        const auto c = text[i];
        const bool printable = c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7e);
        if (! printable || c == '&')
            return false;
        if (c == '<' && i + 1 < length && (text[i + 1] == '!' || (text[i + 1] == '?' && i != 0)))
            return false;
    }
    return true;
}

// A value as the parameter holds it, a float, within the parameter's range.
// The ends count as the float the table wrote: "0.95" is the range end 0.95f
// itself, not the double a hair above it.
bool inRange (const ParameterInfo& row, double value)
{
    const auto held = static_cast<float> (juce::jlimit (-1.0e30, 1.0e30, value));
    return held >= row.minimum && held <= row.maximum;
}
} // namespace

juce::Result read (const void* data, int sizeInBytes, juce::ValueTree& tree)
{
    if (data == nullptr || sizeInBytes < 1)
        return refused ("it is empty");
    if (sizeInBytes > sizeLimit)
        return refused ("it is larger than a state can be");
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return refused ("it does not start like a saved state");

    // The framework's reader parses whatever part of the text is present, and
    // its XML parser forgives a missing closing tag: a block cut short would
    // load. The text must be there in full, as its length field says.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0 || length > static_cast<juce::uint32> (sizeInBytes - 8))
        return refused ("it is cut short");
    if (! plainText (bytes + 8, length))
        return refused ("its text holds what a saved state never does");
    if (! xmlNestingWithin (reinterpret_cast<const char*> (bytes + 8), length, nestingLimit))
        return refused ("its elements nest deeper than a saved state's");

    // The framework compares tag names ignoring case; ours is exact.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return refused ("its text is not well-formed XML");
    if (xml->getTagName() != rootTag)
        return refused ("it is not a state of " + juce::String (rootTag));

    auto loaded = juce::ValueTree::fromXml (*xml);
    if (! loaded.isValid())
        return refused ("its text is not well-formed XML");

    std::array<bool, parameterCount> seen {};
    int count = 0;
    for (auto child : loaded)
    {
        const auto id = child.getProperty (idProperty).toString();
        const auto p = findParameter (id.toStdString());
        if (p < 0)
            return refused ("unknown parameter \"" + id + "\"");
        if (seen[static_cast<std::size_t> (p)])
            return refused ("parameter \"" + id + "\" is given twice");
        double value = 0.0;
        if (! parseNumber (child.getProperty (valueProperty), value))
            return refused ("parameter \"" + id + "\" has no finite value");
        if (! inRange (parameterTable[p], value))
            return refused ("parameter \"" + id + "\" is out of its range");
        seen[static_cast<std::size_t> (p)] = true;
        ++count;
        // The number as read here, so that loading does not read the text a
        // second time with the framework's reader; touch always loads off.
        child.setProperty (valueProperty, p == ParameterIndex::touch ? 0.0 : value, nullptr);
    }

    // States saved before the pick detector became a choice have every other
    // parameter; they load with the detector they were made with.
    if (count == parameterCount - 1 && ! seen[ParameterIndex::detector])
    {
        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, parameterTable[ParameterIndex::detector].id, nullptr);
        child.setProperty (valueProperty, 0.0, nullptr);
        loaded.appendChild (child, nullptr);
        ++count;
    }
    if (count != parameterCount)
        return refused ("parameters are missing");

    tree = loaded;
    return juce::Result::ok();
}

} // namespace quorvel::state
