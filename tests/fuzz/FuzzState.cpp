// Fuzz target: setStateInformation with arbitrary bytes.
//
// Every input starts from the same non-default parameter values and
// resetPending false. After the load:
// - refused (resetPending still false): every parameter is exactly as before;
// - accepted (resetPending true): the block really is a complete, valid state
//   (checked here from first principles: wrapper intact and whole, root
//   "THE_QUORVEL", version 2 or none, every identifier once (the detector may
//   be missing from an unversioned state), every value a finite number
//   inside its parameter's range, a whole one for a choice, a switch or a
//   count), and each parameter now holds the value the state gave it, with
//   touch off.
// Nothing may crash on the way.
//
// Input: the first byte chooses the form. Odd: the rest is XML text, wrapped
// here with a correct header, so mutations reach the parser and the checks
// behind it. Even: the rest is handed over as the raw block.
#include "FuzzProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace
{
using namespace quorvel::fuzz;

// Strictly one decimal number, optionally surrounded by white space.
bool wholeNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsAnyOf ("0123456789"))
        return false;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    value = std::strtod (utf8.c_str(), &end);
    return end != nullptr && *end == '\0';
}

// What a complete, valid state must look like, and the value each parameter
// must take from it. Returns false (with a reason) when the block is not one.
bool validState (const std::uint8_t* data, std::size_t size, std::vector<double>& expected, const char*& why)
{
    why = "size";
    if (size < 9 || size > 1048576)
        return false;
    std::uint32_t magic, length;
    std::memcpy (&magic, data, 4);
    std::memcpy (&length, data + 4, 4);
    why = "wrapper";
    if (magic != 0x21324356u || length == 0 || length > size - 8)
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size));
    why = "root";
    if (xml == nullptr || xml->getTagName() != "THE_QUORVEL")
        return false;
    const auto tree = juce::ValueTree::fromXml (*xml);

    auto& p = processor();
    expected.assign (P::parameterCount, 0.0);
    std::set<int> seen;
    for (const auto child : tree)
    {
        why = "identifier";
        int index = -1;
        const auto name = child.getProperty ("id").toString();
        for (int i = 0; i < P::parameterCount; ++i)
            if (name == P::id (static_cast<P::Parameter> (i)))
                index = i;
        if (index < 0 || seen.count (index) != 0)
            return false;
        seen.insert (index);

        why = "value";
        double v = 0.0;
        if (! wholeNumber (child.getProperty ("value").toString(), v) || ! std::isfinite (v))
            return false;
        const auto& range = p.ranged[static_cast<std::size_t> (index)]->getNormalisableRange();
        if (v < range.start || v > range.end || (range.interval >= 1.0f && v != std::floor (v)))
            return false;
        expected[static_cast<std::size_t> (index)] = index == P::touch ? 0.0 : v;
    }
    why = "version";
    // Today's states say version="2" and hold every parameter; one saved
    // before the version existed may lack only the detector (a state from
    // before the detector became a choice), which loads with its default.
    const bool versioned = tree.hasProperty ("version");
    double version = 0.0;
    if (versioned && ! (wholeNumber (tree.getProperty ("version").toString(), version) && version == 2.0))
        return false;
    why = "count";
    return seen.size() == P::parameterCount
           || (! versioned && seen.size() == P::parameterCount - 1 && seen.count (P::detector) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    std::vector<std::uint8_t> block;
    if ((data[0] & 1u) != 0)
    {
        const auto textLength = static_cast<std::uint32_t> (size - 1);
        block.resize (8 + textLength + 1, 0);
        const std::uint32_t magic = 0x21324356u;
        std::memcpy (block.data(), &magic, 4);
        std::memcpy (block.data() + 4, &textLength, 4);
        std::memcpy (block.data() + 8, data + 1, textLength);
    }
    else
    {
        block.assign (data + 1, data + size);
    }

    auto& p = processor();
    setStartValues (p);
    std::vector<float> before;
    for (auto* r : p.raw)
        before.push_back (r->load());

    p.setStateInformation (block.empty() ? nullptr : block.data(), static_cast<int> (block.size()));

    if (! p.resetPending.load())
    {
        for (int i = 0; i < P::parameterCount; ++i)
            FUZZ_CHECK (p.raw[static_cast<std::size_t> (i)]->load() == before[static_cast<std::size_t> (i)],
                        "refused state changed %s from %g to %g", P::id (static_cast<P::Parameter> (i)),
                        (double) before[static_cast<std::size_t> (i)],
                        (double) p.raw[static_cast<std::size_t> (i)]->load());
        return 0;
    }

    // Only an accepted block is parsed here: the framework's parser has faults
    // of its own on some malformed text, which the load must keep away from.
    std::vector<double> expected;
    const char* why = "";
    FUZZ_CHECK (validState (block.data(), block.size(), expected, why),
                "accepted a state that is not complete and valid (%s)", why);
    for (int i = 0; i < P::parameterCount; ++i)
    {
        auto* parameter = p.ranged[static_cast<std::size_t> (i)];
        const float given = static_cast<float> (expected[static_cast<std::size_t> (i)]);
        // The parameter stores the given value as its range makes it legal.
        const float legal = parameter->convertFrom0to1 (parameter->convertTo0to1 (given));
        const float now = p.raw[static_cast<std::size_t> (i)]->load();
        FUZZ_CHECK (std::abs (now - legal) <= 1e-4f * std::max (1.0f, std::abs (legal)),
                    "%s is %g after loading %g (legal value %g)", P::id (static_cast<P::Parameter> (i)), (double) now,
                    (double) given, (double) legal);
    }
    checkAssignments (p);
    return 0;
}
