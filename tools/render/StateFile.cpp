#include "StateFile.h"
#include "FileCheck.h"
#include "workarounds/XmlNesting.h"

#include <charconv>
#include <cmath>
#include <set>

namespace quorvel::render
{

namespace
{
bool readValue (const juce::var& property, double& result)
{
    if (property.isVoid())
        return false;
    const auto text = property.toString().trim().toStdString();
    if (text.empty())
        return false;
    const auto* first = text.data();
    const auto [end, error] = std::from_chars (first, first + text.size(), result);
    return error == std::errc() && end == first + text.size() && std::isfinite (result);
}

juce::String number (double v)
{
    return juce::String (v, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}
} // namespace

juce::String explainRefusal (const QuorvelProcessor& processor, const juce::MemoryBlock& data)
{
    const auto size = data.getSize();
    if (size < 1)
        return "the file is empty";
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    if (size <= 8 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return "it does not start like a saved state";
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0)
        return "its text is empty";
    if (length > size - 8)
        return "it is cut short (" + juce::String (size - 8) + " of its " + juce::String (length) + " bytes of text)";
    for (juce::uint32 i = 0; i < length; ++i)
    {
        const auto c = bytes[8 + i];
        const bool plain = c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7e);
        if (! plain || c == '&' || (c == '<' && i + 1 < length && (bytes[9 + i] == '!' || (bytes[9 + i] == '?' && i != 0))))
            return "its text holds what a saved state never does (byte " + juce::String (8 + i)
                   + ": non-ASCII, an entity, a comment or a processing instruction)";
    }

    if (! xmlNestingWithin (reinterpret_cast<const char*> (bytes + 8), length))
        return "its XML nests elements deeper than " + juce::String (maximumXmlNesting)
               + " levels, or holds a document type or an instruction inside an element";
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (size));
    if (xml == nullptr)
        return "its text is not well-formed XML";
    const auto root = processor.parameters.state.getType().toString();
    if (xml->getTagName() != root)
        return "it is a state of \"" + xml->getTagName() + "\", not of " + root;

    std::set<juce::String> seen;
    for (const auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        const auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
            return "unknown parameter \"" + id + "\"";
        if (seen.count (id) != 0)
            return "parameter \"" + id + "\" is given twice";
        double value = 0.0;
        if (! readValue (child->hasAttribute ("value") ? juce::var (child->getStringAttribute ("value")) : juce::var(), value))
            return "parameter \"" + id + "\": value \"" + child->getStringAttribute ("value") + "\" is not a finite number";
        const auto& range = parameter->getNormalisableRange();
        if (range.interval >= 1.0f && value != std::floor (value))
            return "parameter \"" + id + "\": " + number (value) + " is not a whole number, as a choice, switch or count must be";
        const auto v = static_cast<float> (juce::jlimit (-1.0e30, 1.0e30, value));
        if (v < range.start || v > range.end)
            return "parameter \"" + id + "\": " + number (value) + " is out of range " + number (range.start) + " ... "
                   + number (range.end);
        seen.insert (id);
    }
    if (seen.size() != static_cast<std::size_t> (QuorvelProcessor::parameterCount))
    {
        juce::StringArray missing;
        for (int i = 0; i < QuorvelProcessor::parameterCount; ++i)
            if (seen.count (QuorvelProcessor::id (static_cast<QuorvelProcessor::Parameter> (i))) == 0)
                missing.add (QuorvelProcessor::id (static_cast<QuorvelProcessor::Parameter> (i)));
        return "parameters missing: " + missing.joinIntoString (", ");
    }
    return "not a complete state of this plug-in";
}

juce::String loadState (QuorvelProcessor& processor, const juce::File& file)
{
    const auto name = "state file \"" + file.getFullPathName() + "\"";
    juce::MemoryBlock data;
    if (const auto error = readRegularFile (file, stateLimit, data); error.isNotEmpty())
        return "cannot read " + name + ": " + error;
    // The framework's XML parser recurses once per nested element: text
    // nested deep enough would overflow the stack before any check of ours
    // could refuse it, so the nesting is measured first.
    const auto* bytes = static_cast<const char*> (data.getData());
    if (data.getSize() > 8 && ! xmlNestingWithin (bytes + 8, data.getSize() - 8))
        return "the " + name + " was refused: " + explainRefusal (processor, data);
    // The loader accepts a state whole or not at all; only an accepted one
    // asks for the engine's reset (the processor here is fresh).
    processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    if (! processor.resetPending.load())
        return "the " + name + " was refused: " + explainRefusal (processor, data);
    return {};
}

} // namespace quorvel::render
