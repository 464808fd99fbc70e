// The command line: options, parameter settings in their own units, presets.
#include "Options.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using namespace quorvel::render;
using P = QuorvelProcessor;

// Checks the text a user types on the command line, from single ID=VALUE settings to whole
// argument lists, and the listing that is printed. Two tables drive the setting tests, one of
// texts that must be read and one of texts that must be refused, and each row becomes its own
// test. readSetting and parse return an error text, where empty means success, so the tests look
// at it before they rely on the result. Accepted settings also go into a processor, to show that
// the parsed value is in the units it takes.
struct Accepted
{
    const char* text;
    P::Parameter parameter;
    float value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Accepted; without it a failing row is shown as raw bytes.
void PrintTo (const Accepted& a, std::ostream* os) { *os << a.text; }

class SetAccepts : public ::testing::TestWithParam<Accepted>
{
};

TEST_P (SetAccepts, ReadsThePlainValue)
{
    QuorvelProcessor p;
    Setting s {};
    const auto error = readSetting (GetParam().text, s);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (s.parameter, GetParam().parameter);
    EXPECT_EQ (s.value, GetParam().value);

    // Set through the processor, the parameter holds that value.
    p.set (s.parameter, s.value);
    // The tolerance leaves room for rounding inside the processor, but not at the top of decay:
    // floats near 1800 lie about 0.00012 apart, so there it asks for the very same float.
    EXPECT_NEAR (p.raw[s.parameter]->load(), GetParam().value, 1e-4f);
}

// The values are in the parameter's own units; a choice is its index from 0 and a switch is 1 or
// 0. So "sound=tape dive" and "sound=5" both give 5.
const Accepted accepted[] = {
    { "x=0.25", P::x, 0.25f },
    { "inputGain=-6", P::inputGain, -6.0f },
    { "inputGain=-6dB", P::inputGain, -6.0f },
    { "output= -12.5 dB ", P::output, -12.5f },
    { "threshold=-70", P::threshold, -70.0f },         // the range's ends are in it
    { "resonance=0.95", P::resonance, 0.95f },         // as the table writes the end
    { "decay=40", P::decay, 40.0f },
    { "decay=1800ms", P::decay, 1800.0f },
    { "attack=1e1", P::attack, 10.0f },
    { "tempo=96BPM", P::tempo, 96.0f },
    { "sound=Ring Zap", P::sound, 3.0f },              // a choice by name
    { "sound=tape dive", P::sound, 5.0f },             // in any case
    { "shape=4", P::shape, 4.0f },                     // or by number
    { "source=Live guitar", P::source, 1.0f },
    { "rate=Sixteenth notes", P::rate, 2.0f },
    { "triggerMode=Pad touches only", P::triggerMode, 2.0f },
    { "repeat=on", P::repeat, 1.0f },
    { "repeat=OFF", P::repeat, 0.0f },
    { "touch=true", P::touch, 1.0f },
    { "ccX=74", P::ccX, 74.0f },
    { "ccTouch=188", P::ccTouch, 188.0f },             // note 60
    { "ccPanic=-1", P::ccPanic, -1.0f },
    { "detector=Pick transient", P::detector, 1.0f },
    // Every end of an integer range, and units in other letter cases.
    { "ccTouch=255", P::ccTouch, 255.0f },
    { "ccTouch=-1", P::ccTouch, -1.0f },
    { "ccX=127", P::ccX, 127.0f },
    { "ccPanic=255", P::ccPanic, 255.0f },
    { "sound=0", P::sound, 0.0f },
    { "sound=5", P::sound, 5.0f },
    { "inputGain=-6db", P::inputGain, -6.0f },
    { "inputGain=-6DB", P::inputGain, -6.0f },
    { "decay=260MS", P::decay, 260.0f },
};

// Tests are numbered by row from 0, so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P (Table, SetAccepts, ::testing::ValuesIn (accepted));

struct Refused
{
    const char* text;
    const char* message; // part of the one-line message
};

void PrintTo (const Refused& r, std::ostream* os) { *os << r.text; }

class SetRefuses : public ::testing::TestWithParam<Refused>
{
};

TEST_P (SetRefuses, SaysWhy)
{
    Setting s {};
    const auto error = readSetting (GetParam().text, s);
    // An accepted text fails here too, as an empty error contains none of the messages.
    EXPECT_TRUE (error.contains (GetParam().message)) << "got: " << error;
    EXPECT_FALSE (error.containsChar ('\n'));
}

// Several rows sit just past a limit: decay starts at 40 ms, so 39.5ms is refused. "sound=Ring"
// shows that the start of a name does not select Ring Zap.
const Refused refused[] = {
    { "volume=3", "unknown parameter \"volume\"" },
    { "X=0.5", "unknown parameter \"X\"" },            // identifiers are exact
    { "decay", "needs ID=VALUE" },
    { "decay=", "no value" },
    { "decay=5000", "5000 ms is out of range 40 ms ... 1800 ms" },
    { "decay=39.5ms", "out of range" },
    { "inputGain=31", "out of range -18 dB ... 30 dB" },
    { "x=1.01", "out of range 0 ... 1" },
    { "x=abc", "\"abc\" is not a number" },
    { "x=0.5.5", "not a number" },
    { "x=nan", "not a number" },
    { "x=inf", "not a number" },
    { "decay=300 dB", "not a number of ms" },          // another unit
    { "sound=Ring", "is none of 0 \"Resonant Punch\"" },
    { "sound=6", "is none of" },
    { "shape=1.5", "is none of" },
    { "repeat=maybe", "neither on nor off" },
    { "ccX=128", "128 is out of range -1 ... 127" },   // X learns controllers only
    { "ccTouch=256", "out of range -1 ... 255" },
    { "ccPanic=7.5", "not a whole number" },
    { "sound=-1", "is none of" },
    { "ccX=-2", "out of range -1 ... 127" },
    { "ccPanic=256", "out of range -1 ... 255" },
};

INSTANTIATE_TEST_SUITE_P (Table, SetRefuses, ::testing::ValuesIn (refused));

TEST (Presets, AreFoundByNumberOrName)
{
    // Numbers count from 1 and results from 0, so "6" gives 5; -1 means no such preset. The part
    // of a name before the slash is enough, but not the part after it, nor the start of a word
    // such as "Knock".
    const std::pair<const char*, int> table[] = {
        { "1", 0 },  { "6", 5 },  { "knockout", 0 }, { "Slow Motion", 5 }, { "Slow Motion / reverse dive", 5 },
        { "TALKING FIST", 2 },    { "0", -1 },       { "7", -1 },          { "2.5", -1 },
        { "Knock", -1 },          { "reverse dive", -1 },
        // White space around the name, as a shell or a script leaves it, and other letters.
        { " Electric Jab ", 3 },  { "\tslow motion / REVERSE DIVE\n", 5 }, { "  4  ", 3 }, { "eLECTRIC jAB", 3 },
    };
    for (const auto& [text, index] : table)
        EXPECT_EQ (findPreset (text), index) << text;
}

TEST (Options, ReadEveryOptionInBothForms)
{
    Options o;
    const auto error = parse ({ "in.flac", "--block=64", "--float", "--no-tail", "--preset", "Electric Jab", "--set",
                                "x=0.1", "--set=sound=Tape Dive", "--state", "s.state", "--save-state=t.state",
                                "--punch-at", "1.5", "--punch-at=0.25", "--midi", "take.mid", "out.wav" },
                              o);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (o.input, "in.flac");
    EXPECT_EQ (o.output, "out.wav");
    EXPECT_EQ (o.block, 64);
    EXPECT_TRUE (o.floatOutput);
    EXPECT_FALSE (o.tail);
    EXPECT_EQ (o.preset, "Electric Jab");
    // Only the first = ends the option's name, so --set=sound=Tape Dive keeps sound=Tape Dive
    // whole. Settings stay as texts here, in the order given, whichever form brought them.
    EXPECT_EQ (o.settings, juce::StringArray ({ "x=0.1", "sound=Tape Dive" }));
    EXPECT_EQ (o.state, "s.state");
    EXPECT_EQ (o.saveState, "t.state");
    // Punch times keep the order given and are not sorted.
    EXPECT_EQ (o.punches, (std::vector<double> { 1.5, 0.25 }));
    EXPECT_EQ (o.midi, "take.mid");

    Options largest;
    ASSERT_TRUE (parse ({ "a.wav", "b.wav", "--block", "65536", "--punch-at", "0" }, largest).isEmpty());
    EXPECT_EQ (largest.block, 65536);
    EXPECT_EQ (largest.punches, std::vector<double> { 0.0 });

    Options defaults;
    ASSERT_TRUE (parse ({ "a.wav", "b.wav" }, defaults).isEmpty());
    EXPECT_EQ (defaults.block, 256);
    EXPECT_FALSE (defaults.floatOutput);
    EXPECT_TRUE (defaults.tail);
}

TEST (Options, RefuseMistakes)
{
    // From the fourth row on both files are present, so the option is the only cause of the
    // refusal. A switch takes no value, which makes --float=1 an unknown option.
    const std::pair<juce::StringArray, const char*> table[] = {
        { { "a.wav" }, "no OUTPUT" },
        { {}, "no INPUT and OUTPUT" },
        { { "a.wav", "b.wav", "c.wav" }, "also given: c.wav" },
        { { "a.wav", "b.wav", "--loud" }, "unknown option --loud" },
        { { "a.wav", "b.wav", "--float=1" }, "unknown option --float" },
        { { "a.wav", "b.wav", "--block" }, "--block needs N" },
        { { "a.wav", "b.wav", "--block", "0" }, "from 1 to 65536" },
        { { "a.wav", "b.wav", "--block", "65537" }, "from 1 to 65536" },
        { { "a.wav", "b.wav", "--block", "12.5" }, "from 1 to 65536" },
        { { "a.wav", "b.wav", "--block", "many" }, "from 1 to 65536" },
        { { "a.wav", "b.wav", "--punch-at", "-0.5" }, "0 or later" },
        { { "a.wav", "b.wav", "--punch-at", "soon" }, "0 or later" },
        { { "a.wav", "b.wav", "--preset", "1", "--preset", "2" }, "twice" },
        { { "a.wav", "b.wav", "--set=" }, "--set needs ID=VALUE" },
    };
    for (const auto& [arguments, message] : table)
    {
        // A fresh Options for each row keeps a preset from one row from counting as given twice in
        // the next.
        Options o;
        const auto error = parse (arguments, o);
        EXPECT_TRUE (error.contains (message)) << arguments.joinIntoString (" ") << ": got \"" << error << "\"";
    }
    // --help and --list need no files.
    Options help;
    EXPECT_TRUE (parse ({ "--help" }, help).isEmpty());
    EXPECT_TRUE (help.help);
}

TEST (Listing, ShowsEveryParameterAndPreset)
{
    const auto text = listing();
    // The loop follows the enumeration, so a parameter added before parameterCount is checked
    // without a change here. The spaces around the id keep a short one such as x from matching
    // inside another word.
    for (int i = 0; i < P::parameterCount; ++i)
        EXPECT_TRUE (text.contains (juce::String ("  ") + P::id (static_cast<P::Parameter> (i)) + " "))
            << P::id (static_cast<P::Parameter> (i));
    EXPECT_TRUE (text.contains ("-18 dB ... 30 dB; default 0 dB"));
    EXPECT_TRUE (text.contains ("40 ms ... 1800 ms; default 240 ms"));
    EXPECT_TRUE (text.contains ("2 \"Sixteenth notes\"; default 1"));
    // The listing shows the number a user types: 6 here is index 5 in findPreset.
    EXPECT_TRUE (text.contains ("  6  Slow Motion / reverse dive"));
}

} // namespace
