// Every parameter of the plug-in, once.
//
// Design: one list, QUORVEL_PARAMETERS, holds a row per parameter in host
// order. The enum quorvel::ParameterIndex::Parameter and the table
// quorvel::parameterTable are both generated from it, so an identifier is
// spelled once (it is the enumerator's name) and the table cannot drift out
// of the enum's order. Everything that needs to know a parameter reads its row
// here: the processor's layout and identifiers, the editor's captions, box
// items and tooltips, the renderer's --list and --set, the state loader, and
// anything that describes the plug-in to a host (the LV2 ports: symbol = id,
// name, range, default, unit, integer/enumeration with the host's labels as
// scale points, toggled).
//
// Plain C++ with no framework: a tool that is not built on the framework can
// include it, and every row is a constant expression.
//
// Saved sessions and hosts rely on the identifiers, the order (a parameter's
// host index is its row), the ranges and the defaults: never change them, and
// add a parameter only at the end.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel
{

enum class ParameterKind
{
    floating, // a continuous value
    choice,   // one of named options, plain values 0 .. count - 1
    toggle,   // off (0) or on (1)
    integer   // a whole number in its range (the MIDI assignments: -1 none, 0..127 a controller, 128 + n note n)
};

// What hosts call an integer row's -1, a MIDI assignment that is not made.
inline constexpr const char* unassigned = "none";

// The unit a value is written in: after a number in the renderer's --set and
// --list, and as the host's unit where it knows one.
enum class Unit
{
    none,
    decibels,     // "dB"
    milliseconds, // "ms"
    bpm           // "BPM"
};

constexpr const char* unitSymbol (Unit unit)
{
    switch (unit)
    {
        case Unit::decibels: return "dB";
        case Unit::milliseconds: return "ms";
        case Unit::bpm: return "BPM";
        case Unit::none: break;
    }
    return "";
}

// A fixed list of texts (a choice's options), empty for other kinds.
struct Labels
{
    const char* const* items = nullptr;
    int count = 0;

    constexpr const char* operator[] (int i) const { return items[i]; }
    constexpr bool empty() const { return count == 0; }
    constexpr const char* const* begin() const { return items; }
    constexpr const char* const* end() const { return items + count; }
};

template <std::size_t count>
constexpr Labels labels (const char* const (&items)[count])
{
    return { items, static_cast<int> (count) };
}

struct ParameterInfo
{
    const char* id;   // the identifier hosts and saved states use
    const char* name; // the name hosts show
    ParameterKind kind;
    float minimum, maximum, defaultValue; // plain values; a choice's are indices
    float skew;                           // 1 linear; below 1 gives the low end more travel
    int decimals;                         // digits after the point in the value's text
    Unit unit;
    Labels choices;    // the options as hosts show them
    Labels boxChoices; // the options as the editor's box shows them; empty: as hosts do
    const char* caption; // the editor's caption beside its control; empty: none painted
    const char* tooltip; // the editor's tooltip; empty: none

    // Plain values between two neighbours: 0 for a continuous value.
    constexpr float step() const { return kind == ParameterKind::floating ? 0.0f : 1.0f; }

    // The option as the editor's box shows it.
    constexpr const char* boxChoice (int i) const { return boxChoices.empty() ? choices[i] : boxChoices[i]; }
};

namespace options
{
inline constexpr const char* triggerMode[] = { "Pick + pad", "Pick attacks only", "Pad touches only" };
inline constexpr const char* triggerModeBox[] = { "Trigger: pick + pad", "Trigger: pick attacks only",
                                                  "Trigger: pad touches only" };
inline constexpr const char* sound[] = { "Resonant Punch",  "Rubber Bass",    "Talking Knuckle",
                                         "Ring Zap",        "Broken Circuit", "Tape Dive" };
inline constexpr const char* shape[] = { "Slam", "Round Punch", "Reverse Swell", "Double Knock", "Hard Gate" };
inline constexpr const char* source[] = { "Last hit / re-punch", "Live guitar" };
inline constexpr const char* rate[] = { "Quarter notes", "Eighth notes", "Sixteenth notes" };
inline constexpr const char* detector[] = { "Level jump", "Pick transient" };
inline constexpr const char* detectorBox[] = { "Detector: level jump", "Detector: pick transient" };
} // namespace options

// The rows: X (id, name, kind, minimum, maximum, default, skew, decimals, unit,
//               choices, box choices, caption, tooltip)
#define QUORVEL_PARAMETERS(X)                                                                                          \
    X (x, "X / Tone", floating, 0.0f, 1.0f, 0.6f, 1.0f, 2, none, {}, {}, "", "")                                     \
    X (y, "Y / Warp", floating, 0.0f, 1.0f, 0.4f, 1.0f, 2, none, {}, {}, "", "")                                     \
    X (inputGain, "Input gain (dB)", floating, -18.0f, 30.0f, 0.0f, 1.0f, 1, decibels, {}, {}, "INPUT / DB",          \
       "Gain before the punch engine and attack detector. Dry guitar is unchanged.")                                  \
    X (threshold, "Pick threshold (dB)", floating, -70.0f, -18.0f, -44.0f, 1.0f, 1, decibels, {}, {},                 \
       "PICK GATE / DB",                                                                                               \
       "Minimum guitar level needed to detect a new pick. Lower for quiet pickups; raise to reject unwanted input.")  \
    X (sensitivity, "Pick sensitivity", floating, 0.0f, 1.0f, 0.65f, 1.0f, 2, none, {}, {}, "PICK SENSE",             \
       "How readily a fresh pick attack retriggers the envelope. More sensitivity accepts smaller accents.")          \
    X (retrigger, "Pick retrigger guard (ms)", floating, 8.0f, 200.0f, 35.0f, 1.0f, 0, milliseconds, {}, {},          \
       "GUARD / MS",                                                                                                   \
       "Minimum gap between detected pick attacks. Lower for faster picking; higher to reject double triggers.")      \
    X (memory, "Remembered hit length (ms)", floating, 30.0f, 300.0f, 120.0f, 1.0f, 0, milliseconds, {}, {},          \
       "HIT MEMORY / MS",                                                                                              \
       "How much of each detected guitar hit is remembered for re-punching. Existing captured audio is kept until "   \
       "the next pick or Clear.")                                                                                      \
    X (attack, "Envelope attack (ms)", floating, 1.0f, 100.0f, 2.0f, 0.5f, 0, milliseconds, {}, {}, "ATTACK / MS", "") \
    X (hold, "Envelope hold (ms)", floating, 0.0f, 100.0f, 8.0f, 1.0f, 0, milliseconds, {}, {}, "HOLD / MS", "")     \
    X (decay, "Envelope decay (ms)", floating, 40.0f, 1800.0f, 240.0f, 0.5f, 0, milliseconds, {}, {}, "DECAY / MS",   \
       "")                                                                                                             \
    X (resonance, "Filter resonance", floating, 0.0f, 0.95f, 0.4f, 1.0f, 2, none, {}, {}, "RESONANCE", "")           \
    X (sweep, "Envelope tone sweep", floating, 0.0f, 1.0f, 0.65f, 1.0f, 2, none, {}, {}, "TONE SWEEP", "")           \
    X (drive, "Saturation drive", floating, 0.0f, 1.0f, 0.3f, 1.0f, 2, none, {}, {}, "DRIVE", "")                    \
    X (mix, "Dry / punch mix", floating, 0.0f, 1.0f, 0.85f, 1.0f, 2, none, {}, {}, "PUNCH MIX",                       \
       "0 = original guitar. 1 = punched sound only. Use both for punch on top of your natural attack.")              \
    X (output, "Output (dB)", floating, -30.0f, 6.0f, -3.0f, 1.0f, 1, decibels, {}, {}, "OUTPUT / DB", "")           \
    X (triggerMode, "Envelope trigger", choice, 0.0f, 2.0f, 0.0f, 1.0f, 0, none, labels (options::triggerMode),       \
       labels (options::triggerModeBox), "", "")                                                                       \
    X (sound, "Punch voice", choice, 0.0f, 5.0f, 0.0f, 1.0f, 0, none, labels (options::sound), {}, "VOICE", "")       \
    X (shape, "Envelope shape", choice, 0.0f, 4.0f, 0.0f, 1.0f, 0, none, labels (options::shape), {}, "ENVELOPE", "") \
    X (source, "Sound source", choice, 0.0f, 1.0f, 0.0f, 1.0f, 0, none, labels (options::source), {}, "SOURCE", "")   \
    X (touch, "Pad touch / trigger", toggle, 0.0f, 1.0f, 0.0f, 1.0f, 0, none, {}, {}, "", "")                         \
    X (repeat, "Repeat while pad held", toggle, 0.0f, 1.0f, 0.0f, 1.0f, 0, none, {}, {}, "REPEAT WHILE HELD", "")    \
    X (rate, "Held-pad repeat division", choice, 0.0f, 2.0f, 1.0f, 1.0f, 0, none, labels (options::rate), {}, "", "") \
    X (tempo, "Free tempo (BPM)", floating, 30.0f, 300.0f, 120.0f, 1.0f, 0, bpm, {}, {}, "BPM", "")                  \
    X (ccX, "MIDI controller for X", integer, -1.0f, 127.0f, -1.0f, 1.0f, 0, none, {}, {}, "", "")                   \
    X (ccY, "MIDI controller for Y", integer, -1.0f, 127.0f, -1.0f, 1.0f, 0, none, {}, {}, "", "")                   \
    X (ccTouch, "MIDI controller or note for the pad touch", integer, -1.0f, 255.0f, -1.0f, 1.0f, 0, none, {},       \
       {}, "", "")                                                                                                   \
    X (ccPanic, "MIDI controller or note for panic", integer, -1.0f, 255.0f, -1.0f, 1.0f, 0, none, {}, {}, "", "")   \
    /* Appended after the first 27, so their host indices stay where they were. */                                    \
    X (detector, "Pick detector", choice, 0.0f, 1.0f, 0.0f, 1.0f, 0, none, labels (options::detector),                \
       labels (options::detectorBox), "",                                                                              \
       "How a pick is recognised. Level jump: the guitar gets suddenly louder. Pick transient: the click of the "     \
       "pick, also under notes that still ring.")

// The enum every per-parameter array is indexed by. It sits in a struct of its
// own so that the processor can take its names in (QuorvelProcessor::decay).
struct ParameterIndex
{
#define QUORVEL_PARAMETER_ENUMERATOR(id, ...) id,
    enum Parameter
    {
        QUORVEL_PARAMETERS (QUORVEL_PARAMETER_ENUMERATOR)
    };
#undef QUORVEL_PARAMETER_ENUMERATOR

#define QUORVEL_PARAMETER_ONE(id, ...) +1
    static constexpr int parameterCount = 0 QUORVEL_PARAMETERS (QUORVEL_PARAMETER_ONE);
#undef QUORVEL_PARAMETER_ONE
};

using Parameter = ParameterIndex::Parameter;
inline constexpr int parameterCount = ParameterIndex::parameterCount;

#define QUORVEL_PARAMETER_ROW(id, name, kind, minimum, maximum, defaultValue, skew, decimals, unit, choices,         \
                              boxChoices, caption, tooltip)                                                            \
    ParameterInfo { #id,    name,     ParameterKind::kind, minimum, maximum, defaultValue, skew, decimals,             \
                    Unit::unit, choices, boxChoices, caption, tooltip },
inline constexpr ParameterInfo parameterTable[parameterCount] = { QUORVEL_PARAMETERS (QUORVEL_PARAMETER_ROW) };
#undef QUORVEL_PARAMETER_ROW

constexpr const ParameterInfo& parameterInfo (Parameter p)
{
    return parameterTable[p];
}

// The parameter with this identifier (exact, as states and hosts write it),
// or -1.
constexpr int findParameter (std::string_view id)
{
    for (int i = 0; i < parameterCount; ++i)
        if (id == parameterTable[i].id)
            return i;
    return -1;
}

namespace detail
{
constexpr bool rowsAreSound()
{
    for (const auto& row : parameterTable)
    {
        const bool discrete = row.kind != ParameterKind::floating;
        if (! (row.minimum < row.maximum) || row.defaultValue < row.minimum || row.defaultValue > row.maximum)
            return false;
        if (row.kind == ParameterKind::choice
            && (row.choices.count != static_cast<int> (row.maximum) + 1 || row.minimum != 0.0f
                || (! row.boxChoices.empty() && row.boxChoices.count != row.choices.count)))
            return false;
        if (row.kind != ParameterKind::choice && ! (row.choices.empty() && row.boxChoices.empty()))
            return false;
        if (discrete && (row.skew != 1.0f || row.decimals != 0))
            return false;
        if (row.kind == ParameterKind::integer && row.minimum != -1.0f) // -1 is the assignment not made
            return false;
    }
    return true;
}
} // namespace detail

static_assert (detail::rowsAreSound(), "a row's range, default or options do not fit its kind");
static_assert (findParameter ("inputGain") == ParameterIndex::inputGain && findParameter ("nothing") == -1);

} // namespace quorvel
