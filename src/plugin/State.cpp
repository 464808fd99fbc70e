// Saved state and the built-in presets.
#include "PluginProcessor.h"
#include "PresetTable.h"

#include <charconv>
#include <cmath>
#include <set>

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// The whole text must be one number (surrounding white space allowed): a
// missing value or a word is not read as 0.
bool parseNumber (const juce::var& property, double& result)
{
    if (property.isVoid())
        return false;
    if (property.isDouble() || property.isInt() || property.isInt64() || property.isBool())
    {
        result = static_cast<double> (property);
        return true;
    }
    // The standard reader, not the framework's: that one overflows an int on
    // a long exponent. The text is plain ASCII by now (see plainText).
    const auto text = property.toString().trim().toStdString();
    if (text.empty())
        return false;
    const auto* first = text.data();
    const auto* last = first + text.size();
    const auto [end, error] = std::from_chars (first, last, result);
    return error == std::errc() && end == last;
}

// Our own states are plain ASCII text on one line, numbers and identifiers
// only, with the XML declaration as their one processing instruction. The
// framework's XML parser reads past its buffer on a broken UTF-8 sequence and
// can loop for ever on a processing instruction inside text, so anything
// beyond that plain shape is refused before it is parsed.
bool plainText (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true; // nothing to parse; the reader refuses it
    const auto length = juce::ByteOrder::littleEndianInt (data) == 0x21324356
                            ? juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4))
                            : 0u;
    const auto* text = static_cast<const unsigned char*> (data) + 8;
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

} // namespace

void QuorvelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    for (auto child : state)
        if (child.getProperty (idProperty).toString() == id (touch))
            child.setProperty (valueProperty, 0, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

bool QuorvelProcessor::heldInRange (const juce::RangedAudioParameter& parameter, double value, float& held)
{
    const auto& range = parameter.getNormalisableRange();
    held = static_cast<float> (juce::jlimit (-1.0e30, 1.0e30, value));
    // A choice, a switch or a count holds whole numbers only: a fraction
    // would be rounded to a value nobody saved.
    if (range.interval >= 1.0f && value != std::floor (value))
        return false;
    return held >= range.start && held <= range.end;
}

void QuorvelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > 1048576)
        return;

    // The framework's reader parses whatever part of the text is present, and
    // its XML parser forgives a missing closing tag: a block cut short would
    // load. The text must be there in full, as its length field says.
    if (sizeInBytes > 8)
    {
        const auto stored = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        if (stored > static_cast<juce::uint32> (sizeInBytes - 8))
            return;
    }

    if (! plainText (data, sizeInBytes))
        return;

    // The framework compares tag names ignoring case; ours is exact.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    std::set<juce::String> seen;
    for (auto child : tree)
    {
        const auto name = child.getProperty (idProperty).toString();
        auto* parameter = parameters.getParameter (name);
        double value = 0.0;
        if (parameter == nullptr || seen.count (name) != 0 || ! parseNumber (child.getProperty (valueProperty), value)
            || ! std::isfinite (value))
            return;

        float held = 0.0f;
        if (! heldInRange (*parameter, value, held))
            return;

        seen.insert (name);
        // The number as read here, so that loading does not read the text a
        // second time with the framework's reader; touch always loads off.
        child.setProperty (valueProperty, name == id (touch) ? 0.0 : value, nullptr);
    }

    // States saved before the pick detector became a choice have every other
    // parameter; they load with the detector they were made with.
    if (seen.size() == static_cast<std::size_t> (parameterCount - 1) && seen.count (id (detector)) == 0)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, id (detector), nullptr);
        child.setProperty (valueProperty, 0.0, nullptr);
        tree.appendChild (child, nullptr);
        seen.insert (id (detector));
    }
    if (seen.size() != static_cast<std::size_t> (parameterCount))
        return;

    parameters.replaceState (tree);
    resetPending.store (true, std::memory_order_release);

    // Loading notifies the host only of the parameters whose value changed,
    // and the LV2 wrapper reports only those: a host that never knew the
    // values (a reopened session, whose own copies start from nothing) would
    // keep its stale ones. Every value is reported once more; a VST3 host
    // re-reads them all after a state load anyway and ignores these.
    for (auto* parameter : ranged)
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void QuorvelProcessor::preset (int index)
{
    const auto& row = quorvel::presetTable[juce::jlimit (0, quorvel::presetCount - 1, index)];
    for (int i = 0; i < quorvel::presetSetCount; ++i)
        set (quorvel::presetSets[i], row.values[i]);
}
