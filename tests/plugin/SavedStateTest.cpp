// The saved state's format: every state saved so far still loads, a refusal
// names its reason, and text that would hurt the framework's parser or its
// base64 decoder is refused before either sees it.
#include "Host.h"
#include "WrappedState.h"
#include "SavedState.h"
#include "workarounds/Base64State.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using P = QuorvelProcessor;
using namespace quorvel::test;

// If the file can't be read, this records a failure with the full path and still returns the empty
// block. EXPECT is used because the ASSERT macros return without a value and so can't stand in a
// function that returns one. The caller's own ASSERT on the load then ends the test.
juce::MemoryBlock fixture (const char* name)
{
    juce::MemoryBlock data;
    const auto file = juce::File (QUORVEL_SAVED_STATES).getChildFile (name);
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    return data;
}

juce::MemoryBlock stateOf (QuorvelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The fixtures were saved with Electric Jab and then these settings.
std::map<P::Parameter, float> fixtureValues (float detector)
{
    // One entry per parameter. The test asserts that the map's size equals P::parameterCount, so a
    // new parameter needs a line here before the fixtures can pass. The detector is an argument
    // because it is the one value in which the two fixtures differ.
    return { { P::x, 0.7f },          { P::y, 0.65f },           { P::inputGain, 12.5f },  { P::threshold, -60.0f },
             { P::sensitivity, 0.2f }, { P::retrigger, 80.0f },   { P::memory, 250.0f },    { P::attack, 1.0f },
             { P::hold, 4.0f },       { P::decay, 180.0f },      { P::resonance, 0.35f },  { P::sweep, 0.8f },
             { P::drive, 0.45f },     { P::mix, 0.5f },          { P::output, -12.0f },    { P::triggerMode, 2.0f },
             { P::sound, 3.0f },      { P::shape, 0.0f },        { P::source, 1.0f },      { P::touch, 0.0f },
             { P::repeat, 1.0f },     { P::rate, 0.0f },         { P::tempo, 90.0f },      { P::ccX, 74.0f },
             { P::ccY, 75.0f },       { P::ccTouch, 200.0f },    { P::ccPanic, 30.0f },    { P::detector, detector } };
}

TEST (SavedStates, EveryFormatSavedSoFarLoads)
{
    struct Case
    {
        const char* file;
        float detector; // a state without one loads "Level jump"
    };
    const Case cases[] = {
        { "before-detector-27.state", 0.0f }, // 27 parameters, no version
        { "unversioned-28.state", 1.0f },     // 28 parameters, no version
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto data = fixture (c.file);
        auto p = preparedProcessor();
        // Starts the detector at the opposite of the expected choice: 1 where 0 is expected, 0
        // where 1 is. A load that merely left the detector alone would then fail, which matters
        // most for the 27-parameter file that says nothing about it.
        p->set (P::detector, 1.0f - c.detector);
        const auto result = p->loadState (data.getData(), static_cast<int> (data.getSize()));
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE (p->resetPending.load());
        const auto expected = fixtureValues (c.detector);
        // The loops below check only what the map lists, so this makes sure that no parameter goes
        // unchecked.
        ASSERT_EQ (expected.size(), static_cast<std::size_t> (P::parameterCount));
        for (const auto& [parameter, value] : expected)
            EXPECT_FLOAT_EQ (p->raw[parameter]->load(), value) << P::id (parameter);

        // Saved again, it is a state of today's format, and loads as it was.
        const auto again = stateOf (*p);
        // Reads the new state back as XML. Even the fixture that came with 27 parameters and no
        // version must now carry the current version and a child for every parameter, the detector
        // included.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), static_cast<int> (again.getSize()));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute ("version"), quorvel::state::version);
        EXPECT_EQ (xml->getNumChildElements(), P::parameterCount);
        auto q = preparedProcessor();
        ASSERT_TRUE (q->loadState (again.getData(), static_cast<int> (again.getSize())).wasOk());
        for (const auto& [parameter, value] : expected)
            EXPECT_FLOAT_EQ (q->raw[parameter]->load(), value) << P::id (parameter);
    }
}

// The text of today's state with its root's attributes replaced, and
// without the parameter `leftOut` if one is named.
juce::String currentText (const juce::String& rootAttributes, const char* leftOut = nullptr)
{
    QuorvelProcessor p;
    const auto block = stateOf (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    // The version goes first, so that rootAttributes alone decides whether the text has one. An
    // empty argument gives an unversioned state, and " version=\"3\"" gives a root with version 3.
    // The leading space is needed, or the attribute would run into the tag name.
    xml->removeAttribute ("version");
    if (leftOut != nullptr)
        xml->removeChildElement (xml->getChildByAttribute ("id", leftOut), true);
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // Only the opening tag matches, since the closing one has a slash after its bracket. The text
    // was written without an XML header, so it begins with the root, and a case can put its own
    // text in front.
    return text.replaceFirstOccurrenceOf ("<THE_QUORVEL", "<THE_QUORVEL" + rootAttributes);
}

// Puts a chain of elements beside the parameters, just before the root closes. The root counts as
// a level too, so nested (4) is 5 deep. At 7 characters a level, nested (40000) adds 280000, well
// under the size limit of 1048576, so the depth is what gets it refused.
juce::String nested (int depth)
{
    juce::String open, close;
    for (int i = 0; i < depth; ++i)
    {
        open << "<a>";
        close << "</a>";
    }
    return currentText ("").replaceFirstOccurrenceOf ("</THE_QUORVEL>", open + close + "</THE_QUORVEL>");
}

TEST (SavedStates, ARefusalNamesItsReasonAndChangesNothing)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        const char* reason;
    };
    juce::MemoryBlock oversized (wrapped (currentText ("")));
    // One byte over the limit, 1048577 in all. The block still begins with a loadable state and
    // the added bytes are zeros, so nothing but the size gives a reason to refuse it.
    oversized.setSize (static_cast<std::size_t> (quorvel::state::sizeLimit) + 1, true);
    const auto cutShort = [] {
        auto b = wrapped (currentText (""));
        b.setSize (b.getSize() - 20);
        return b;
    }();
    // Each reason is a fragment looked for in the error message, so rewording a message in the
    // loader means changing it here. The last case is refused only because its text claims version
    // 2: the same text without a version loads at the end of this test.
    const Case cases[] = {
        { "a later version", wrapped (currentText (" version=\"3\"")), "saved by a later version" },
        { "a version that is no number", wrapped (currentText (" version=\"two\"")), "\"two\" is not a version" },
        { "version 1, which was never written", wrapped (currentText (" version=\"1\"")), "\"1\" is not a version" },
        { "a fraction of a version", wrapped (currentText (" version=\"2.5\"")), "\"2.5\" is not a version" },
        { "nested 40000 deep", wrapped (nested (40000)), "nest deeper than a saved state's" },
        { "nested 5 deep, the root included", wrapped (nested (4)), "nest deeper than a saved state's" },
        { "a document type", wrapped ("<!DOCTYPE x>" + currentText ("")), "holds what a saved state never does" },
        { "over the size limit", oversized, "more than the 1048576 a state can be" },
        { "cut short", cutShort, "it is cut short" },
        { "no wrapper", juce::MemoryBlock (currentText ("").toRawUTF8(), 64), "does not start like a saved state" },
        { "a foreign root", wrapped ("<OTHER/>"), "it is a state of \"OTHER\"" },
        { "a parameter missing", wrapped (currentText (" version=\"2\"", "mix")), "parameters missing: mix" },
        { "the detector missing from a versioned state", wrapped (currentText (" version=\"2\"", "detector")),
          "parameters missing: detector" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = preparedProcessor();
        // A marker: it must still be there after the refusal, which shows that the loader didn't
        // apply the parameters it had read before it met the fault.
        p->set (P::decay, 700.0f);
        const auto result = p->loadState (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        EXPECT_FALSE (result.getErrorMessage().containsChar ('\n'));
        EXPECT_FALSE (p->resetPending.load());
        EXPECT_NEAR (p->raw[P::decay]->load(), 700.0f, 1e-3f);

        // The host's entry point refuses the same, silently.
        p->setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_FALSE (p->resetPending.load());
    }

    // Without the version and with version 2, today's text loads, and an
    // unversioned one without the detector.
    for (const auto& text : { currentText (""), currentText (" version=\"2\""), currentText ("", "detector") })
    {
        const auto block = wrapped (text);
        auto p = preparedProcessor();
        const auto result = p->loadState (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage() << "\n" << text.substring (0, 120);
    }
}

// The framework's base64 form of a state ("SIZE.CHARS") is decoded only with
// a plain size prefix within the limit: its own decoder allocates whatever
// SIZE says, read as an int.
TEST (SavedStates, Base64TextIsDecodedOnlyWithASoundSizePrefix)
{
    QuorvelProcessor source;
    source.set (P::decay, 333.0f);
    const auto block = stateOf (source);
    const auto encoded = block.toBase64Encoding();

    // Several of these are chosen for what a careless reader makes of them: 4294967295 is 2^32 -
    // 1, which becomes -1 in a 32-bit int, and 1048577 is one past the limit. A sign, a space or a
    // hexadecimal prefix is refused even where the number itself would be small enough.
    const char* const refusedTexts[] = {
        "-1.AAAA", "4294967295.AAAA", "18446744073709551615.AAAA", "1048577.AAAA", "+5.AAAA", " 5.AAAA",
        "5", "", ".AAAA", "0x10.AAAA",
        "184467440737095516160000000012.AAAA", // 2^64 * 10^10 + 12: counted in 64 bits, it would be 12
    };
    for (const auto* text : refusedTexts)
    {
        SCOPED_TRACE (text);
        // The output starts with known bytes, so that a refusal which had already cleared, resized
        // or partly filled it would show.
        juce::MemoryBlock data ("kept", 4);
        EXPECT_FALSE (quorvel::base64SizeWithin (text, quorvel::state::sizeLimit));
        const auto result = quorvel::decodeBase64 (text, quorvel::state::sizeLimit, data);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (data, juce::MemoryBlock ("kept", 4));
    }

    juce::MemoryBlock decoded;
    ASSERT_TRUE (quorvel::decodeBase64 (encoded, quorvel::state::sizeLimit, decoded).wasOk());
    EXPECT_EQ (decoded, block);
    auto p = preparedProcessor();
    ASSERT_TRUE (p->loadState (decoded.getData(), static_cast<int> (decoded.getSize())).wasOk());
    EXPECT_NEAR (p->raw[P::decay]->load(), 333.0f, 1e-3f);
    // The limit itself is allowed, where 1048577 above is not. Nothing follows the dot, so this
    // check judges the size prefix alone and not whether the characters match it.
    EXPECT_TRUE (quorvel::base64SizeWithin ("1048576.", quorvel::state::sizeLimit));
}

} // namespace
