// The parameter table: identifiers, order, ranges, defaults, texts and set().
#include "Host.h"
#include "ParameterText.h"

#include <gtest/gtest.h>

#include <string_view>

namespace
{
using P = QuorvelProcessor;

// One expected row, typed out by hand rather than taken from quorvel::parameterTable, so an
// accidental change to the plug-in's own table fails here. A deliberate change must be made in
// both places.
struct Row
{
    const char* id;
    const char* name;
    // Plain values in the parameter's own unit, not the 0 to 1 values a host sees: decay's 240 is
    // milliseconds, and -1 is the lowest value of the controller rows.
    float minimum, maximum, defaultValue;
};

// The whole table in host order; choices and bools have their index ranges.
const Row table[] = {
    { "x", "X / Tone", 0, 1, 0.6f },
    { "y", "Y / Warp", 0, 1, 0.4f },
    { "inputGain", "Input gain (dB)", -18, 30, 0 },
    { "threshold", "Pick threshold (dB)", -70, -18, -44 },
    { "sensitivity", "Pick sensitivity", 0, 1, 0.65f },
    { "retrigger", "Pick retrigger guard (ms)", 8, 200, 35 },
    { "memory", "Remembered hit length (ms)", 30, 300, 120 },
    { "attack", "Envelope attack (ms)", 1, 100, 2 },
    { "hold", "Envelope hold (ms)", 0, 100, 8 },
    { "decay", "Envelope decay (ms)", 40, 1800, 240 },
    { "resonance", "Filter resonance", 0, 0.95f, 0.4f },
    { "sweep", "Envelope tone sweep", 0, 1, 0.65f },
    { "drive", "Saturation drive", 0, 1, 0.3f },
    { "mix", "Dry / punch mix", 0, 1, 0.85f },
    { "output", "Output (dB)", -30, 6, -3 },
    { "triggerMode", "Envelope trigger", 0, 2, 0 },
    { "sound", "Punch voice", 0, 5, 0 },
    { "shape", "Envelope shape", 0, 4, 0 },
    { "source", "Sound source", 0, 1, 0 },
    { "touch", "Pad touch / trigger", 0, 1, 0 },
    { "repeat", "Repeat while pad held", 0, 1, 0 },
    { "rate", "Held-pad repeat division", 0, 2, 1 },
    { "tempo", "Free tempo (BPM)", 30, 300, 120 },
    { "ccX", "MIDI controller for X", -1, 127, -1 },
    { "ccY", "MIDI controller for Y", -1, 127, -1 },
    { "ccTouch", "MIDI controller or note for the pad touch", -1, 255, -1 },
    { "ccPanic", "MIDI controller or note for panic", -1, 255, -1 },
    { "detector", "Pick detector", 0, 1, 0 },
};

// Position is part of the contract: row i, enumerator i, the host's index i and the entries raw[i]
// and ranged[i] must all mean the same parameter. Inserting a row in the middle shifts every later
// one and fails here.
TEST (Parameters, LayoutHoldsTheTableInOrder)
{
    QuorvelProcessor p;
    const auto& all = p.getParameters();
    // Must stop the test on a mismatch, because the loop below indexes both the table and the
    // parameter list up to 27.
    ASSERT_EQ (all.size(), 28);
    for (int i = 0; i < 28; ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_STREQ (P::id (static_cast<P::Parameter> (i)), row.id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        // The default is stored normalised, so it is converted back through the range, skew
        // included, before it is compared with the plain value of the row.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (p.raw[static_cast<std::size_t> (i)]->load(), row.defaultValue);
        // Compares addresses, not contents: the pointer kept in ranged must be the very object the
        // host was given, or a change made through one would not be seen through the other.
        EXPECT_EQ (p.ranged[static_cast<std::size_t> (i)], param);
    }
}

// Checks the concrete parameter class behind each row, since that class decides how a value is
// stepped and shown. The table above holds only ranges and cannot tell a two-way choice from a
// toggle.
TEST (Parameters, KindsMatchTheirRows)
{
    QuorvelProcessor p;
    // The four classes are siblings under the ranged parameter, so at most one cast succeeds and
    // their order does not matter. "?" equals no expected kind, so an unknown class fails.
    const auto kindOf = [&] (P::Parameter i) -> std::string
    {
        auto* param = p.ranged[i];
        if (dynamic_cast<juce::AudioParameterFloat*> (param) != nullptr) return "float";
        if (dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr) return "choice";
        if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr) return "bool";
        if (dynamic_cast<juce::AudioParameterInt*> (param) != nullptr) return "int";
        return "?";
    };
    for (int i = 0; i < 28; ++i)
    {
        const auto param = static_cast<P::Parameter> (i);
        SCOPED_TRACE (P::id (param));
        // Leans on the enum's order: everything up to output is a float, with tempo the one float
        // after it, and ccX to ccPanic are four neighbours. What is left over counts as a choice,
        // so a new parameter of another kind needs its own case here.
        const char* expected = i <= P::output || i == P::tempo ? "float"
                             : (i == P::touch || i == P::repeat) ? "bool"
                             : i >= P::ccX && i <= P::ccPanic    ? "int"
                                                                 : "choice";
        EXPECT_EQ (kindOf (param), expected);
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p.ranged[param]))
        {
            // An interval of zero means no snapping, so values between whole numbers survive.
            EXPECT_EQ (f->range.interval, 0.0f);
            // A skew of 0.5 gives the short times more of the travel. Decay's midpoint is 40 +
            // 1760 * 0.5^2 = 480 ms, where a linear range would have 920.
            const bool skewed = param == P::attack || param == P::decay;
            EXPECT_FLOAT_EQ (f->range.skew, skewed ? 0.5f : 1.0f);
            EXPECT_FALSE (f->range.symmetricSkew);
        }
    }

    // The order of these names is as binding as their wording: a stored value is an index, so
    // swapping two names would give an existing setting another meaning.
    const auto* voice = dynamic_cast<juce::AudioParameterChoice*> (p.ranged[P::sound]);
    EXPECT_EQ (voice->choices, juce::StringArray ({ "Resonant Punch", "Rubber Bass", "Talking Knuckle", "Ring Zap",
                                                    "Broken Circuit", "Tape Dive" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.ranged[P::shape])->choices,
               juce::StringArray ({ "Slam", "Round Punch", "Reverse Swell", "Double Knock", "Hard Gate" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.ranged[P::triggerMode])->choices,
               juce::StringArray ({ "Pick + pad", "Pick attacks only", "Pad touches only" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.ranged[P::source])->choices,
               juce::StringArray ({ "Last hit / re-punch", "Live guitar" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.ranged[P::detector])->choices,
               juce::StringArray ({ "Level jump", "Pick transient" }));
    const auto* rate = dynamic_cast<juce::AudioParameterChoice*> (p.ranged[P::rate]);
    EXPECT_EQ (rate->choices, juce::StringArray ({ "Quarter notes", "Eighth notes", "Sixteenth notes" }));
    EXPECT_EQ (rate->getIndex(), 1);
}

// Hosts that know only a parameter's plain range (LV2) are given the named
// options of every choice and toggle as evenly spaced plain values, from the
// minimum in steps of one; each such value must select exactly its option.
TEST (Parameters, NamedOptionsAreEvenlySpacedPlainValues)
{
    QuorvelProcessor p;
    int discrete = 0;
    for (auto* param : p.ranged)
    {
        // Floats are skipped, and so are the controller numbers, whose class does not report
        // itself as discrete although it holds whole numbers.
        if (! param->isDiscrete())
            continue;
        SCOPED_TRACE (param->getParameterID());
        ++discrete;
        const auto steps = param->getNumSteps();
        const auto& range = param->getNormalisableRange();
        // Also keeps steps - 1 from being zero in the division below.
        ASSERT_GE (steps, 2);
        EXPECT_FLOAT_EQ (range.end - range.start, static_cast<float> (steps - 1));
        for (int k = 0; k < steps; ++k)
        {
            // For example, sound has six steps, so option 2 sits at 2 / 5 = 0.4 normalised and at
            // 0 + 2 = 2 plain. Both directions of the conversion must agree on that pair.
            const auto normalised = static_cast<float> (k) / static_cast<float> (steps - 1);
            const auto plain = range.start + static_cast<float> (k);
            EXPECT_FLOAT_EQ (param->convertFrom0to1 (normalised), plain);
            EXPECT_FLOAT_EQ (param->convertTo0to1 (plain), normalised);
            EXPECT_EQ (param->getText (param->convertTo0to1 (plain), 100), param->getText (normalised, 100));
        }
    }
    // Without this the test would pass with nothing checked if no parameter reported itself as
    // discrete.
    EXPECT_GT (discrete, 0);
}

// The number of decimals belongs to the parameter: two for the 0 to 1 amounts, one for decibels,
// none for milliseconds and BPM. Each value takes the trip through the normalised range first, as
// a host's would, so the rounding must also hide the small error of that trip.
TEST (Parameters, FloatTexts)
{
    QuorvelProcessor p;
    struct Case { P::Parameter param; float value; const char* text; };
    const Case cases[] = {
        { P::x, 0.6f, "0.60" },        { P::threshold, -44.0f, "-44.0" }, { P::decay, 240.0f, "240" },
        { P::retrigger, 35.0f, "35" }, { P::output, -3.0f, "-3.0" },      { P::mix, 1.0f, "1.00" },
        { P::tempo, 300.0f, "300" },   { P::resonance, 0.95f, "0.95" },   { P::inputGain, 30.0f, "30.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (P::id (c.param));
        auto* param = p.ranged[c.param];
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 0), c.text);
    }

    // Whole numbers round halves away from zero; decimals are fixed-point.
    EXPECT_EQ (quorvel::valueToText (119.5f, 0), "120");
    // 2.5 is exact in binary and so a true tie. Rounding halves to even would give 2 here and -2
    // on the next line, which is what these two cases tell apart.
    EXPECT_EQ (quorvel::valueToText (2.5f, 0), "3");
    EXPECT_EQ (quorvel::valueToText (-2.5f, 0), "-3");
    EXPECT_EQ (quorvel::valueToText (2.4999f, 0), "2");
    // A very small or a large value must not switch to exponent notation.
    EXPECT_EQ (quorvel::valueToText (0.000001f, 2), "0.00");
    EXPECT_EQ (quorvel::valueToText (1234567.0f, 1), "1234567.0");
}

// Text typed by a user is read leniently: spaces before the number and anything after it are
// ignored, and text with no number counts as 0. The clamp comes last, so an empty text gives decay
// its minimum of 40 rather than 0. The strict reader, tested in NumbersAreReadWhole, refuses such
// texts.
TEST (Parameters, TextParsesTheLeadingNumberAndClamps)
{
    QuorvelProcessor p;
    struct Case { P::Parameter param; const char* text; float value; };
    const Case cases[] = {
        { P::inputGain, "loud", 0.0f },   { P::decay, "", 40.0f },          { P::decay, "5000", 1800.0f },
        { P::decay, "120 ms", 120.0f },   { P::tempo, "  98.5bpm", 98.5f }, { P::threshold, "-60.25", -60.25f },
        { P::output, "+2", 2.0f },        { P::hold, "1e1", 10.0f },        { P::x, "-3", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (P::id (c.param)) + " '" + c.text + "'");
        auto* param = p.ranged[c.param];
        EXPECT_NEAR (param->convertFrom0to1 (param->getValueForText (c.text)), c.value, 1e-4f);
    }
}

TEST (Parameters, SetClampsAndUsesTheSkew)
{
    QuorvelProcessor p;
    // (480 - 40) / 1760 is 0.25, and the skew of 0.5 takes its square root, giving 0.5.
    p.set (P::decay, 480.0f);
    EXPECT_NEAR (p.ranged[P::decay]->getValue(), 0.5f, 1e-6f);
    EXPECT_NEAR (p.raw[P::decay]->load(), 480.0f, 1e-3f);

    // The same sum backwards: 0.0625 of attack's 99 ms span has the square root 0.25.
    p.set (P::attack, 1.0f + 99.0f * 0.0625f);
    EXPECT_NEAR (p.ranged[P::attack]->getValue(), 0.25f, 1e-6f);

    struct Case { P::Parameter param; float value, expected; };
    // The cases share one processor and run in order, so each starts from what the last one left.
    // ccX and ccY stop at 127, while ccTouch and ccPanic go on to 255, as they can also hold a
    // note, stored as 128 plus its number.
    const Case cases[] = {
        { P::x, 2.0f, 1.0f },          { P::x, -1.0f, 0.0f },          { P::decay, 5000.0f, 1800.0f },
        { P::ccX, 200.0f, 127.0f },    { P::ccY, 128.0f, 127.0f },     { P::ccTouch, 255.0f, 255.0f },
        { P::ccPanic, 300.0f, 255.0f }, { P::ccTouch, -7.0f, -1.0f },  { P::sound, 9.0f, 5.0f },
        { P::touch, 1.0f, 1.0f },      { P::tempo, 10.0f, 30.0f },     { P::inputGain, -40.0f, -18.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (P::id (c.param));
        p.set (c.param, c.value);
        EXPECT_FLOAT_EQ (p.raw[c.param]->load(), c.expected);
    }

    // A value that is not a number leaves the parameter alone.
    p.set (P::mix, 0.25f);
    // NaN fails every ordered comparison, so an ordinary clamp would let it through. The 0.25 set
    // just before differs from the default of 0.85, so falling back to the default would show as
    // well.
    p.set (P::mix, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (p.raw[P::mix]->load(), 0.25f);
}

// The host must hear of a change exactly once, under the parameter's index and with the normalised
// value: 480 ms arrives as 0.5.
TEST (Parameters, SetNotifiesTheHost)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changes.push_back ({ index, value });
        }
        // Pure virtual in the framework's listener, so it has to be defined even though nothing
        // here uses it.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> changes;
    } listener;

    QuorvelProcessor p;
    p.addListener (&listener);
    p.set (P::decay, 480.0f);
    p.removeListener (&listener);
    // Has to stop the test when nothing was recorded, since the next lines read the first entry.
    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].first, static_cast<int> (P::decay));
    EXPECT_NEAR (listener.changes[0].second, 0.5f, 1e-6f);
}

// controls() turns the plain parameter values into what the engine takes: decibels become linear
// gains, times stay in milliseconds, choices become whole numbers and toggles become bools.
TEST (Controls, DefaultsAndConversions)
{
    QuorvelProcessor p;
    auto c = p.controls();
    EXPECT_FLOAT_EQ (c.x, 0.6f);
    EXPECT_FLOAT_EQ (c.y, 0.4f);
    EXPECT_FLOAT_EQ (c.inputGain, 1.0f);
    // 10^(-44 / 20) is about 0.00631. Output's -3 dB gives 0.708 in the same way, and an input
    // gain of 0 dB is exactly 1.
    EXPECT_NEAR (c.threshold, 0.00631f, 1e-5f);
    EXPECT_NEAR (c.output, 0.708f, 1e-3f);
    EXPECT_FLOAT_EQ (c.sensitivity, 0.65f);
    EXPECT_FLOAT_EQ (c.retrigger, 35.0f);
    EXPECT_FLOAT_EQ (c.memory, 120.0f);
    EXPECT_FLOAT_EQ (c.attack, 2.0f);
    EXPECT_FLOAT_EQ (c.hold, 8.0f);
    EXPECT_FLOAT_EQ (c.decay, 240.0f);
    EXPECT_FLOAT_EQ (c.resonance, 0.4f);
    EXPECT_FLOAT_EQ (c.sweep, 0.65f);
    EXPECT_FLOAT_EQ (c.drive, 0.3f);
    EXPECT_FLOAT_EQ (c.mix, 0.85f);
    EXPECT_EQ (c.triggerMode, 0);
    EXPECT_EQ (c.sound, 0);
    EXPECT_EQ (c.shape, 0);
    EXPECT_EQ (c.source, 0);
    EXPECT_EQ (c.rate, 1);
    EXPECT_FALSE (c.touch);
    EXPECT_FALSE (c.repeat);
    EXPECT_FLOAT_EQ (c.tempo, 120.0f);
    EXPECT_EQ (c.detector, quorvel::Engine::levelJump);

    p.set (P::threshold, -70.0f);
    p.set (P::inputGain, 30.0f);
    p.set (P::output, 6.0f);
    // Sound, shape, triggerMode and source all default to 0, so two of them mixed up would go
    // unnoticed above. Here they get 4, 3, 2 and 1.
    p.set (P::sound, 4.0f);
    p.set (P::shape, 3.0f);
    p.set (P::triggerMode, 2.0f);
    p.set (P::source, 1.0f);
    p.set (P::rate, 2.0f);
    p.set (P::touch, 1.0f);
    p.set (P::repeat, 1.0f);
    p.set (P::tempo, 77.0f);
    p.set (P::decay, 1000.0f);
    p.set (P::detector, 1.0f);
    // The struct is a copy, so the calls to set above did not reach it and it must be fetched
    // again.
    c = p.controls();
    EXPECT_EQ (c.detector, quorvel::Engine::pickTransient);
    EXPECT_NEAR (c.threshold, 0.000316f, 1e-6f);
    EXPECT_NEAR (c.inputGain, 31.62f, 0.01f);
    EXPECT_NEAR (c.output, 1.995f, 1e-3f);
    EXPECT_EQ (c.sound, 4);
    EXPECT_EQ (c.shape, 3);
    EXPECT_EQ (c.triggerMode, 2);
    EXPECT_EQ (c.source, 1);
    EXPECT_EQ (c.rate, 2);
    EXPECT_TRUE (c.touch);
    EXPECT_TRUE (c.repeat);
    EXPECT_FLOAT_EQ (c.tempo, 77.0f);
    EXPECT_NEAR (c.decay, 1000.0f, 1e-3f);
}

// Writes the raw values directly, past set() and its clamp, to pin down what controls() does with
// values between two options: 2.9 still selects option 2, and a toggle at exactly 0.5 is off while
// 0.51 is on.
TEST (Controls, ChoicesTruncateAndBoolsNeedMoreThanHalf)
{
    QuorvelProcessor p;
    struct Case { float raw; int choice; bool flag; };
    const Case cases[] = { { 2.0f, 2, true }, { 2.9f, 2, true }, { 0.5f, 0, false }, { 0.51f, 0, true }, { 0.0f, 0, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.raw);
        p.raw[P::shape]->store (c.raw);
        p.raw[P::touch]->store (c.raw);
        // Far below the parameter's minimum of -30, so only a direct store can put it there.
        p.raw[P::output]->store (-100.0f);
        const auto snapshot = p.controls();
        EXPECT_EQ (snapshot.shape, c.choice);
        EXPECT_EQ (snapshot.touch, c.flag);
        // The plain formula would give 0.00001, so the exact comparison shows that the conversion
        // has a floor where the gain becomes true zero.
        EXPECT_EQ (snapshot.output, 0.0f); // -100 dB is silence
    }
}

} // namespace

namespace
{
// The one reader of numbers in saved states and on the renderer's command line.
TEST (Parameters, NumbersAreReadWhole)
{
    struct Case { const char* text; bool read; double value; };
    // The whole text must be one finite number, with only spaces allowed around it. "1e400" is
    // refused because it exceeds a double, but a zero with a huge exponent is still 0. The
    // exponent 4294967296 is 2^32: kept in 32 bits it would wrap to 0 and the text would wrongly
    // read as 0.5.
    const Case cases[] = {
        { "0.25", true, 0.25 },    { " -6 ", true, -6.0 },   { "+2", true, 2.0 },       { "1e1", true, 10.0 },
        { ".5", true, 0.5 },       { "5.", true, 5.0 },      { "0.E900000000000", true, 0.0 },
        { "", false, 0 },          { "-", false, 0 },        { "+", false, 0 },         { "+-1", false, 0 },
        { "++1", false, 0 },       { "inf", false, 0 },      { "nan", false, 0 },       { "1e400", false, 0 },
        { "0.5.5", false, 0 },     { "0.5dB", false, 0 },    { "0x10", false, 0 },      { "1 2", false, 0 },
        { "0.5e4294967296", false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // A value no case expects, so a reader that reports success without storing a result is
        // caught. What it holds after a refusal is not checked.
        double value = -99.0;
        EXPECT_EQ (quorvel::readNumber (c.text, value), c.read);
        if (c.read)
            EXPECT_EQ (value, c.value);
    }
}

// Hosts show a value's unit beside it (the LV2 port's unit, the renderer's
// --list and --set): every parameter whose host name ends in a unit carries
// that unit in its row, and one without carries none.
TEST (Parameters, EveryUnitInANameIsTheRowsUnit)
{
    const std::pair<std::string_view, quorvel::Unit> named[] = {
        { " (ms)", quorvel::Unit::milliseconds }, { " (dB)", quorvel::Unit::decibels }, { " (BPM)", quorvel::Unit::bpm },
    };
    for (const auto& row : quorvel::parameterTable)
    {
        SCOPED_TRACE (row.id);
        const std::string_view name = row.name;
        // Starting from none makes the check work both ways: a row with a unit but no suffix in
        // its name fails too.
        auto expected = quorvel::Unit::none;
        // The length test comes first because the sizes are unsigned: for a name shorter than the
        // suffix the subtraction would wrap and substr would throw. "Output (dB)" has 11
        // characters and the suffix 5, so the last 5 from position 6 are compared.
        for (const auto& [suffix, unit] : named)
            if (name.size() > suffix.size() && name.substr (name.size() - suffix.size()) == suffix)
                expected = unit;
        EXPECT_EQ (row.unit, expected);
    }
}

// The table's rows are what the layout declares: each kind's step, and the
// host's labels of every choice.
TEST (Parameters, TheLayoutIsTheTable)
{
    QuorvelProcessor p;
    for (int i = 0; i < P::parameterCount; ++i)
    {
        const auto& row = quorvel::parameterTable[i];
        SCOPED_TRACE (row.id);
        // The lookup by identifier must lead back to the row's own index, which also rules out two
        // rows sharing an identifier.
        EXPECT_EQ (quorvel::findParameter (row.id), i);
        auto* param = p.ranged[static_cast<std::size_t> (i)];
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        // The framework's int parameters do not call themselves discrete.
        EXPECT_EQ (param->isDiscrete(),
                   row.kind == quorvel::ParameterKind::choice || row.kind == quorvel::ParameterKind::toggle);
        // Both ends count, hence the + 1: sound from 0 to 5 has 6 steps, and ccX from -1 to 127
        // has 129.
        EXPECT_EQ (param->getNumSteps(), row.kind == quorvel::ParameterKind::floating
                                             ? juce::AudioProcessor::getDefaultNumParameterSteps()
                                             : static_cast<int> (row.maximum - row.minimum) + 1);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        {
            // The counts must agree before the loop reads both lists by the same index.
            ASSERT_EQ (choice->choices.size(), row.choices.count);
            for (int k = 0; k < row.choices.count; ++k)
                EXPECT_EQ (choice->choices[k], row.choices[k]);
        }
        // Ties the number of decimals in the row to the text the host shows, which FloatTexts
        // checks only for chosen parameters.
        if (row.kind == quorvel::ParameterKind::floating)
            EXPECT_EQ (param->getText (param->convertTo0to1 (row.defaultValue), 0),
                       quorvel::valueToText (row.defaultValue, row.decimals));
    }
}
} // namespace
