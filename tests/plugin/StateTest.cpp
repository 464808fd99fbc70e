// Saved state: round trip, strict loading, and the built-in presets.
#include "Host.h"
#include "WrappedState.h"
#include "EngineInside.h"
#include "PresetTable.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using quorvel::test::inside;
using P = QuorvelProcessor;
using namespace quorvel::test;

// A value for every parameter, none of them its default.
const float changed[P::parameterCount] = { 0.1f, 0.9f, 12.5f, -60.0f, 0.2f, 80.0f, 250.0f, 40.0f, 50.0f, 900.0f,
                                           0.7f, 0.3f, 0.8f, 0.5f, -12.0f, 2.0f, 4.0f, 3.0f, 1.0f, 1.0f,
                                           1.0f, 0.0f, 90.0f, 74.0f, 75.0f, 200.0f, 30.0f, 1.0f };

// The array is read by parameter index, so it must hold P::parameterCount values in the order of
// the enum. A parameter added in the middle of the enum shifts the meaning of every later entry in
// `changed`.
void setAll (QuorvelProcessor& p, const float* v)
{
    for (int i = 0; i < P::parameterCount; ++i)
        p.set (static_cast<P::Parameter> (i), v[i]);
}

juce::MemoryBlock stateOf (QuorvelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The caller owns the tree. The framework gives a null pointer when the block's wrapper or its
// text can't be read, so this suits blocks that a processor has just saved.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

// Wraps an edited tree just as the framework wraps a real state, with header, length and final
// zero. A test that changes the XML therefore fails or loads for its edit and not for its packing.
juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

TEST (State, BinaryLayoutAndTouchSavedOff)
{
    auto p = preparedProcessor();
    setAll (*p, changed); // touch is on
    const auto block = stateOf (*p);
    // Saving writes touch as off but must not switch it off in the running plug-in: the live value
    // stays 1 while the saved one, checked below, is 0.
    EXPECT_EQ (p->raw[P::touch]->load(), 1.0f);

    // The wrapper alone takes 9 bytes: 4 for the magic number, 4 for the length and 1 for the
    // final zero. This has to hold before the bytes are indexed.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The stored length counts the text only, without the 8 bytes before it and the zero after it.
    // A text of 1000 bytes makes a block of 1009.
    EXPECT_EQ (length + 9, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("THE_QUORVEL"));
    EXPECT_EQ (xml->getNumChildElements(), P::parameterCount);
    // Counts the children whose id belongs to a parameter. An unknown id matches nothing and
    // leaves the count short, even though the number of children is right.
    int found = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        const auto id = child->getStringAttribute ("id");
        for (int i = 0; i < P::parameterCount; ++i)
            if (id == P::id (static_cast<P::Parameter> (i)))
            {
                ++found;
                const float expected = i == P::touch ? 0.0f : p->raw[static_cast<std::size_t> (i)]->load();
                EXPECT_FLOAT_EQ (static_cast<float> (child->getDoubleAttribute ("value")), expected) << id;
            }
    }
    EXPECT_EQ (found, P::parameterCount);
}

TEST (State, RoundTripRestoresEveryValueAndResetsTheEngineOnTheNextBlock)
{
    auto source = preparedProcessor();
    setAll (*source, changed);
    auto saved = values (*source);
    // The source had touch on, but a saved state holds it off, so the expected values differ from
    // the source's in this one place.
    saved[P::touch] = 0.0f;
    const auto block = stateOf (*source);

    auto p = preparedProcessor();
    // Touch, the punch count and the wait for quiet are all set away from their resting state, so
    // the checks below can tell a real reset from values that were never disturbed.
    p->set (P::touch, 1);
    p->engine.punchCount = 4;
    inside (p->engine).triggers.waitForQuiet = true;
    p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    const auto loaded = values (*p);
    for (int i = 0; i < P::parameterCount; ++i)
        EXPECT_FLOAT_EQ (loaded[static_cast<std::size_t> (i)], saved[static_cast<std::size_t> (i)])
            << P::id (static_cast<P::Parameter> (i));
    EXPECT_TRUE (p->resetPending.load());
    EXPECT_EQ (p->engine.punchCount.load(), 4); // the audio thread resets, not the loader

    // One block of 32 silent samples is enough: processing it takes up the pending reset, lowers
    // the flag and clears the engine's count and its wait. Until then the load has changed only
    // the parameters and the flag.
    runBlock (*p, std::vector<float> (32));
    EXPECT_FALSE (p->resetPending.load());
    EXPECT_EQ (p->engine.punchCount.load(), 0);
    EXPECT_FALSE (p->engine.waitingForQuiet());
    EXPECT_EQ (p->raw[P::touch]->load(), 0.0f);
}

// Every state saved before the detector became a choice lacks it: such a
// state loads whole, with "Level jump", whatever detector was chosen before.
TEST (State, AStateWithoutTheDetectorLoadsWithLevelJump)
{
    auto source = preparedProcessor();
    setAll (*source, changed);
    auto saved = values (*source);
    saved[P::touch] = 0.0f;
    // `changed` has the detector at 1, so the expected values are corrected to 0, the choice a
    // state without a detector stands for.
    saved[P::detector] = 0.0f;
    auto xml = xmlOf (stateOf (*source));
    xml->removeAttribute ("version"); // states of that time carry no version
    // Both removals are needed. With its version left in place, a state that lacks the detector is
    // refused, as MalformedStatesAreRefusedWhole checks.
    xml->removeChildElement (xml->getChildByAttribute ("id", "detector"), true);
    ASSERT_EQ (xml->getNumChildElements(), 27);
    const auto block = binaryOf (*xml);

    auto p = preparedProcessor();
    // Chosen beforehand so that the 0 expected below must come from the load and can't be a value
    // that was there all along.
    p->set (P::detector, 1.0f);
    p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_TRUE (p->resetPending.load());
    EXPECT_EQ (values (*p), saved);
    EXPECT_EQ (p->controls().detector, quorvel::Engine::levelJump);

    // And it saves again with all 28.
    EXPECT_EQ (xmlOf (stateOf (*p))->getNumChildElements(), P::parameterCount);
}

TEST (State, TouchOnInAStateLoadsOff)
{
    auto p = preparedProcessor();
    auto xml = xmlOf (stateOf (*p));
    // A saved state has touch off, so the only way to get one with touch on is to edit the XML
    // after saving.
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "touch")
            child->setAttribute ("value", 1);
    const auto block = binaryOf (*xml);
    p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_TRUE (p->resetPending.load());
    EXPECT_EQ (p->raw[P::touch]->load(), 0.0f);
}

TEST (State, AcceptedVariations)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        P::Parameter param;
        float expected;
    };
    // Makes an edit that gives one parameter a new value as text, so a case can use spellings that
    // a save might not produce. The edit keeps the two pointers, not copies of the text, which is
    // fine for string literals.
    const auto setValue = [] (const char* id, const char* value)
    {
        return [=] (juce::XmlElement& xml)
        {
            for (auto* child : xml.getChildIterator())
                if (child->getStringAttribute ("id") == id)
                    child->setAttribute ("value", value);
        };
    };
    const Case cases[] = {
        { "rate 2.0, a whole number written with a decimal", setValue ("rate", "2.0"), P::rate, 2.0f },
        { "range ends", setValue ("decay", "1800"), P::decay, 1800.0f },
        { "white space around a number", setValue ("mix", " 0.25 "), P::mix, 0.25f },
        { "exponent", setValue ("hold", "5e1"), P::hold, 50.0f },
        { "other tags and extra attributes",
          [] (juce::XmlElement& xml)
          {
              // The loader must go by id and value alone. With each tag renamed and an attribute
              // added that it doesn't know, the state still has to load whole.
              for (auto* child : xml.getChildIterator())
              {
                  child->setTagName ("KNOB");
                  child->setAttribute ("colour", "red");
              }
          },
          P::x, 0.6f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = preparedProcessor();
        auto xml = xmlOf (stateOf (*p));
        c.edit (*xml);
        const auto block = binaryOf (*xml);
        // The order matters: the state was saved with x at its default of 0.6, and only then is x
        // moved to 0.1. Finding 0.6 again after the load proves that the state was applied, even
        // in the cases that edit another parameter.
        p->set (P::x, 0.1f);
        p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_TRUE (p->resetPending.load());
        EXPECT_FLOAT_EQ (p->raw[P::x]->load(), 0.6f);
        EXPECT_FLOAT_EQ (p->raw[c.param]->load(), c.expected);
    }
}

// Every malformed state must leave every parameter and the reset flag alone.
void expectRefused (const void* data, int size, const char* name)
{
    SCOPED_TRACE (name);
    auto p = preparedProcessor();
    // The malformed states are mostly made from a default processor, and `changed` differs from
    // the defaults in every parameter. If a refused load had applied even one default, the
    // comparison would show it.
    setAll (*p, changed);
    const auto before = values (*p);
    p->setStateInformation (data, size);
    EXPECT_EQ (values (*p), before);
    EXPECT_FALSE (p->resetPending.load());
}

TEST (State, MalformedStatesAreRefusedWhole)
{
    QuorvelProcessor defaults;
    const auto valid = stateOf (defaults);
    const auto validXml = xmlOf (valid);

    using Edit = std::function<void (juce::XmlElement&)>;
    const auto setValue = [] (const char* id, const char* value) -> Edit
    {
        return [=] (juce::XmlElement& xml)
        {
            for (auto* child : xml.getChildIterator())
                if (child->getStringAttribute ("id") == id)
                    child->setAttribute ("value", value);
        };
    };
    // Appends a child and leaves the others alone, so the state has 29. Given an id that is
    // already there, it makes a duplicate.
    const auto extraParam = [] (const char* id, const char* value) -> Edit
    {
        return [=] (juce::XmlElement& xml)
        {
            auto* e = xml.createNewChildElement ("PARAM");
            e->setAttribute ("id", id);
            e->setAttribute ("value", value);
        };
    };
    struct Case { const char* name; Edit edit; };
    const Case cases[] = {
        { "root tag other than THE_QUORVEL", [] (juce::XmlElement& xml) { xml.setTagName ("THE_OTHER"); } },
        { "27 of 28 parameters", [] (juce::XmlElement& xml) { xml.removeChildElement (xml.getChildElement (5), true); } },
        { "26 of 28 parameters, the detector among the missing",
          [] (juce::XmlElement& xml)
          {
              // The detector goes first, so index 5 then counts among the remaining children and
              // two different parameters are sure to be missing.
              xml.removeChildElement (xml.getChildByAttribute ("id", "detector"), true);
              xml.removeChildElement (xml.getChildElement (5), true);
          } },
        { "28 plus an unknown identifier", extraParam ("volume", "0.5") },
        { "a versioned state without the detector",
          [] (juce::XmlElement& xml) { xml.removeChildElement (xml.getChildByAttribute ("id", "detector"), true); } },
        { "an unversioned state of 26, the detector among the missing",
          [] (juce::XmlElement& xml)
          {
              // Without a version, a missing detector is forgiven. This case shows that the
              // allowance covers the detector only: a second missing parameter still gets the
              // state refused.
              xml.removeAttribute ("version");
              xml.removeChildElement (xml.getChildByAttribute ("id", "detector"), true);
              xml.removeChildElement (xml.getChildElement (5), true);
          } },
        { "27 without the detector plus an unknown identifier",
          [] (juce::XmlElement& xml)
          {
              // Renaming keeps the number of children at 28, so counting them isn't enough. The
              // loader has to notice that one id is unknown and that the detector isn't there.
              xml.getChildByAttribute ("id", "detector")->setAttribute ("id", "volume");
          } },
        { "detector 2, beyond its two choices", setValue ("detector", "2") },
        { "detector -1", setValue ("detector", "-1") },
        { "a parameter named twice, 29 children", extraParam ("x", "0.5") },
        { "a parameter named twice, 28 children",
          [] (juce::XmlElement& xml) { xml.getChildElement (3)->setAttribute ("id", "x"); } },
        { "decay 5000", setValue ("decay", "5000") },
        { "x below its range", setValue ("x", "-0.01") },
        { "ccTouch above 255", setValue ("ccTouch", "256") },
        // A fraction for a choice, a switch or a count would be rounded to a
        // value nobody saved.
        { "rate 1.5, between two choices", setValue ("rate", "1.5") },
        { "repeat 0.7, between off and on", setValue ("repeat", "0.7") },
        { "ccX 0.5, between two controllers", setValue ("ccX", "0.5") },
        { "value nan", setValue ("mix", "nan") },
        { "value inf", setValue ("mix", "inf") },
        { "value -inf", setValue ("output", "-inf") },
        { "value a word", setValue ("mix", "loud") },
        { "value a number with trailing text", setValue ("mix", "0.5dB") },
        { "value empty", setValue ("mix", "") },
        { "value a lone sign", setValue ("mix", "-") },
        { "value missing", [] (juce::XmlElement& xml) { xml.getChildElement (0)->removeAttribute ("value"); } },
        { "id missing", [] (juce::XmlElement& xml) { xml.getChildElement (0)->removeAttribute ("id"); } },
        { "no children", [] (juce::XmlElement& xml) { xml.deleteAllChildElements(); } },
    };
    for (const auto& c : cases)
    {
        // Each case edits its own copy. Edits made to the shared tree would pile up, and later
        // cases would be refused for the faults of earlier ones.
        auto xml = std::make_unique<juce::XmlElement> (*validXml);
        c.edit (*xml);
        const auto block = binaryOf (*xml);
        expectRefused (block.getData(), static_cast<int> (block.getSize()), c.name);
    }

    // The pointer is good in this call and the next, so only the size is wrong. In the one after
    // them it is the other way round.
    expectRefused (valid.getData(), 0, "0 bytes");
    expectRefused (valid.getData(), -5, "negative size");
    expectRefused (nullptr, static_cast<int> (valid.getSize()), "null data");

    juce::MemoryBlock big (valid);
    // One byte more than 1 MiB, filled with zeros. The valid state at the front is untouched, so a
    // loader that looked only at the stored length would accept it.
    big.setSize (1048577, true);
    expectRefused (big.getData(), static_cast<int> (big.getSize()), "a valid state padded past 1 MiB");

    const auto text = validXml->toString().toStdString();
    expectRefused (text.data(), static_cast<int> (text.size()), "plain XML without the wrapper");

    juce::MemoryBlock badMagic (valid);
    // Flips the lowest bit of the first byte, from 0x56 to 0x57. The length and the text stay
    // valid.
    static_cast<char*> (badMagic.getData())[0] ^= 1;
    expectRefused (badMagic.getData(), static_cast<int> (badMagic.getSize()), "wrong magic number");

    juce::MemoryBlock zeroLength (valid);
    juce::ByteOrder::littleEndianInt (static_cast<char*> (zeroLength.getData()) + 4);
    // Bytes 4 to 7 hold the length. The whole text still follows, but a state that claims to have
    // none must be refused.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    expectRefused (zeroLength.getData(), static_cast<int> (zeroLength.getSize()), "zero stored length");
}

// Texts that the framework's XML parser or number reader mishandle (reading
// past the text, looping for ever, taking a broken byte for a digit,
// overflowing on a long exponent, ignoring the case of the root) and that no
// state of ours ever contains.
TEST (State, TextsTheParserMishandlesAreRefused)
{
    QuorvelProcessor defaults;
    const auto validXml = xmlOf (stateOf (defaults));
    const auto text = validXml->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    // Changes the first match only. For "><PARAM" that is the end of the root's opening tag, so
    // the new text lands directly inside the root. If `from` is absent, the check names it before
    // std::string::replace throws.
    const auto replaced = [&] (const std::string& from, const std::string& to)
    {
        auto t = text;
        const auto at = t.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return t.replace (at, from.size(), to);
    };
    const auto valueOf = [&] (const std::string& id, const std::string& value)
    {
        const auto at = text.find ("id=\"" + id + "\"");
        // Skips the 7 characters of value=" to reach the first character of the value, and the
        // replacement runs to the next quote. This relies on id being written before value: the
        // other way round, the search would find the next parameter's value.
        const auto start = text.find ("value=\"", at) + 7;
        auto t = text;
        return t.replace (start, text.find ('"', start) - start, value);
    };
    struct Case { const char* name; std::string text; };
    // The byte \xae is split from the "0" after it because a hexadecimal escape takes every digit
    // that follows. The exponent 4294967296 is 2^32, which wraps to 0 in 32 bits and would make
    // the value a plausible 0.5. The entity stands for a dot, so it would also read as 0.5: it is
    // refused for its form, not its value.
    const Case cases[] = {
        { "a broken UTF-8 sequence at the end", "<THE_QUORVEL>\xee" },
        { "a broken UTF-8 sequence inside a value", valueOf ("ccTouch", "188\xae" "0") },
        { "a processing instruction inside the text", replaced ("><PARAM", "><?a?>x<PARAM") },
        { "an exponent past any int", valueOf ("x", "0.5e4294967296") },
        { "the root tag in other case", replaced ("<THE_QUORVEL", "<the_quorvel") },
        { "an entity", valueOf ("mix", "0&#46;5") },
        { "a comment", replaced ("><PARAM", "><!-- hi --><PARAM") },
    };
    for (const auto& c : cases)
    {
        // The text is wrapped as it stands. Going through an XmlElement, as binaryOf does, would
        // parse or escape the very bytes that the case is about.
        const auto block = wrapped (c.text);
        expectRefused (block.getData(), static_cast<int> (block.getSize()), c.name);
    }

    // The same wrapping of our own text loads, so the cases above are refused
    // for what they change.
    const auto block = wrapped (text);
    auto p = preparedProcessor();
    p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_TRUE (p->resetPending.load());

    // A zero with an exponent far past any int is still zero, and is read
    // once, by a reader that does not overflow.
    const auto zero = wrapped (valueOf ("drive", "0.E900000000000"));
    auto q = preparedProcessor();
    // Set away from zero, so that the 0 below must have come from the state.
    q->set (P::drive, 0.8f);
    q->setStateInformation (zero.getData(), static_cast<int> (zero.getSize()));
    EXPECT_TRUE (q->resetPending.load());
    EXPECT_EQ (q->raw[P::drive]->load(), 0.0f);
}

TEST (State, TruncationsAndRandomBytes)
{
    QuorvelProcessor defaults;
    const auto valid = stateOf (defaults);
    const auto size = static_cast<int> (valid.getSize());
    // Everything short of the full text (the final zero may go) is refused.
    for (int n = 0; n < size - 1; n += (n < 64 ? 1 : 7))
        expectRefused (valid.getData(), n, ("truncated to " + std::to_string (n)).c_str());

    // A fixed seed gives the same numbers on every run, so a failure can be repeated from the
    // trial number in its message.
    std::mt19937 random (1234);
    for (int trial = 0; trial < 200; ++trial)
    {
        // Between 1 and 600 bytes, so some blocks may be shorter than the 8-byte header.
        std::vector<juce::uint8> bytes (static_cast<std::size_t> (1 + random() % 600));
        for (auto& b : bytes)
            b = static_cast<juce::uint8> (random());
        if (trial % 2 == 0 && bytes.size() > 8) // half of them with a believable header
        {
            // The magic number is copied from a real state and the length is anything from 0 to
            // 799. It can claim more bytes than the block has or fewer, which takes the loader
            // past its first check and on to the length and the text.
            std::memcpy (bytes.data(), valid.getData(), 4);
            const auto length = static_cast<juce::uint32> (random() % 800);
            std::memcpy (bytes.data() + 4, &length, 4);
        }
        expectRefused (bytes.data(), static_cast<int> (bytes.size()), ("random " + std::to_string (trial)).c_str());
    }

    // Random damage inside a valid state's text never crashes; whatever it
    // does, a load is all or nothing.
    for (int trial = 0; trial < 200; ++trial)
    {
        juce::MemoryBlock damaged (valid);
        auto* bytes = static_cast<juce::uint8*> (damaged.getData());
        // Damages up to three bytes of the text only. With a size of 1009 the remainder is below
        // 1000, so the offsets run from 8 to 1007 and both the header and the final zero at 1008
        // stay whole.
        for (int k = 0; k < 3; ++k)
            bytes[8 + random() % static_cast<unsigned> (size - 9)] = static_cast<juce::uint8> (random());
        auto p = preparedProcessor();
        setAll (*p, changed);
        const auto before = values (*p);
        p->setStateInformation (damaged.getData(), size);
        // Some damage leaves a loadable state, for example when one digit becomes another. The
        // flag tells the two outcomes apart, and only a refused state has to leave the values as
        // they were.
        if (! p->resetPending.load())
            EXPECT_EQ (values (*p), before) << trial;
    }
}

// The six factory presets as players know them (the guide lists them too):
// a value that moves changes a sound someone saved a song with.
TEST (Presets, EachFactoryPresetSetsItsOwnValues)
{
    struct Case
    {
        const char* name;
        const char* description;
        float sound, shape, x, y, attack, hold, decay, resonance, sweep, drive, source, touch;
    };
    const Case cases[] = {
        //                                            sound shape x      y      att.  hold   decay   reson. sweep  drive  src touch
        { "Knockout",        "resonant punch", 0,    0,    0.5f,  0.25f, 2.0f, 8.0f,  220.0f, 0.5f,  0.7f,  0.25f, 0,  0 },
        { "Rubber Glove",    "sub body",       1,    1,    0.2f,  0.6f,  3.0f, 10.0f, 330.0f, 0.35f, 0.7f,  0.4f,  0,  0 },
        { "Talking Fist",    "vowel punch",    2,    1,    0.55f, 0.5f,  2.0f, 12.0f, 280.0f, 0.6f,  0.8f,  0.25f, 0,  0 },
        { "Electric Jab",    "ring zap",       3,    0,    0.7f,  0.65f, 1.0f, 4.0f,  180.0f, 0.35f, 0.8f,  0.45f, 0,  0 },
        { "Broken Knuckles", "double hit",     4,    3,    0.6f,  0.8f,  2.0f, 4.0f,  310.0f, 0.4f,  0.4f,  0.5f,  0,  0 },
        { "Slow Motion",     "reverse dive",   5,    2,    0.45f, 0.8f,  2.0f, 0.0f,  420.0f, 0.3f,  0.6f,  0.25f, 0,  0 },
    };
    // An ASSERT, because the loop uses presetCount to index the six rows of `cases`: a seventh
    // preset would read past their end. Adding one means adding its row here.
    ASSERT_EQ (quorvel::presetCount, 6);
    for (int i = 0; i < quorvel::presetCount; ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        EXPECT_STREQ (quorvel::presetTable[i].name, c.name);
        EXPECT_STREQ (quorvel::presetTable[i].description, c.description);

        auto p = preparedProcessor();
        // Starts from values far from the presets' usual ones, with touch on, so that a value the
        // preset forgets to set tends to show.
        setAll (*p, changed);
        p->preset (i);
        const auto after = values (*p);
        const std::pair<P::Parameter, float> expected[] = {
            { P::sound, c.sound },   { P::shape, c.shape }, { P::x, c.x },         { P::y, c.y },
            { P::attack, c.attack }, { P::hold, c.hold },   { P::decay, c.decay }, { P::resonance, c.resonance },
            { P::sweep, c.sweep },   { P::drive, c.drive }, { P::source, c.source }, { P::touch, c.touch },
        };
        // The tolerance follows the parameter's range: 0.0001 for one that runs from 0 to 1, and
        // 0.1 for one that is 1000 wide. Large values such as the decay need this because a float
        // holds them less finely.
        for (const auto& [param, value] : expected)
            EXPECT_NEAR (after[param], value, 1e-4f * (quorvel::parameterTable[param].maximum - quorvel::parameterTable[param].minimum))
                << P::id (param);
    }
}

TEST (Presets, RowTwoAndTheClampedEnds)
{
    struct Case { int index; float sound, shape, x, y, attack, hold, decay, resonance, sweep, drive; };
    // An index outside the table is clamped to its nearest end: -1 gives the values of row 0, and
    // 7 gives those of row 5, the last of the six.
    const Case cases[] = {
        { 2, 2, 1, 0.55f, 0.5f, 2, 12, 280, 0.6f, 0.8f, 0.25f },
        { -1, 0, 0, 0.5f, 0.25f, 2, 8, 220, 0.5f, 0.7f, 0.25f },
        { 7, 5, 2, 0.45f, 0.8f, 2, 0, 420, 0.3f, 0.6f, 0.25f },
        { 4, 4, 3, 0.6f, 0.8f, 2, 4, 310, 0.4f, 0.4f, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        auto p = preparedProcessor();
        setAll (*p, changed);
        // Taken after setAll and before the preset, so it holds what the untouched parameters must
        // still have afterwards.
        auto before = values (*p);
        p->preset (c.index);
        auto after = values (*p);

        const std::pair<P::Parameter, float> expected[] = {
            { P::sound, c.sound }, { P::shape, c.shape },   { P::x, c.x },         { P::y, c.y },
            { P::attack, c.attack }, { P::hold, c.hold }, { P::decay, c.decay }, { P::resonance, c.resonance },
            { P::sweep, c.sweep }, { P::drive, c.drive }, { P::source, 0.0f },   { P::touch, 0.0f },
        };
        for (const auto& [param, value] : expected)
        {
            EXPECT_NEAR (after[param], value, 1e-4f) << P::id (param);
            // Zeroing a checked parameter on both sides takes it out of the final comparison. What
            // is left must match exactly, so a preset that begins to set another parameter fails
            // here until that parameter is added to `expected`.
            after[param] = before[param] = 0.0f; // leave only the untouched ones to compare
        }
        EXPECT_EQ (after, before); // mix, output, trigger mode, assignments ... kept
    }
}

} // namespace
