// The factory presets, once.
//
// Design: a preset is a name, a short description and a value for each
// parameter it sets; every parameter it does not list it leaves alone (the
// pick detector's settings, levels, mix, MIDI assignments, repeat and tempo
// stay the player's). All six set the same parameters, in the order of
// `presetSets`, which is also the order they are applied and reported to the
// host. Read by the processor's preset(), the editor's preset box and the
// renderer's --preset and --list; plain C++ like the parameter table.
#pragma once

#include "ParameterTable.h"

#include <string>

namespace quorvel
{

inline constexpr Parameter presetSets[] = {
    ParameterIndex::sound,  ParameterIndex::shape,     ParameterIndex::x,     ParameterIndex::y,
    ParameterIndex::attack, ParameterIndex::hold,      ParameterIndex::decay, ParameterIndex::resonance,
    ParameterIndex::sweep,  ParameterIndex::drive,     ParameterIndex::source, ParameterIndex::touch,
};
inline constexpr int presetSetCount = static_cast<int> (sizeof (presetSets) / sizeof (presetSets[0]));

struct PresetInfo
{
    const char* name;        // "Knockout"
    const char* description; // "resonant punch"
    float values[presetSetCount]; // plain values, in the order of presetSets
};

inline constexpr PresetInfo presetTable[] = {
    //                                  sound shape x     y      attack hold   decay   reson. sweep drive source touch
    { "Knockout", "resonant punch", { 0, 0, 0.5f, 0.25f, 2.0f, 8.0f, 220.0f, 0.5f, 0.7f, 0.25f, 0, 0 } },
    { "Rubber Glove", "sub body", { 1, 1, 0.2f, 0.6f, 3.0f, 10.0f, 330.0f, 0.35f, 0.7f, 0.4f, 0, 0 } },
    { "Talking Fist", "vowel punch", { 2, 1, 0.55f, 0.5f, 2.0f, 12.0f, 280.0f, 0.6f, 0.8f, 0.25f, 0, 0 } },
    { "Electric Jab", "ring zap", { 3, 0, 0.7f, 0.65f, 1.0f, 4.0f, 180.0f, 0.35f, 0.8f, 0.45f, 0, 0 } },
    { "Broken Knuckles", "double hit", { 4, 3, 0.6f, 0.8f, 2.0f, 4.0f, 310.0f, 0.4f, 0.4f, 0.5f, 0, 0 } },
    { "Slow Motion", "reverse dive", { 5, 2, 0.45f, 0.8f, 2.0f, 0.0f, 420.0f, 0.3f, 0.6f, 0.25f, 0, 0 } },
};
inline constexpr int presetCount = static_cast<int> (sizeof (presetTable) / sizeof (presetTable[0]));

// Whether the presets set this parameter (false: they leave it alone).
constexpr bool presetsSet (Parameter p)
{
    for (const auto set : presetSets)
        if (set == p)
            return true;
    return false;
}

// "Knockout / resonant punch": the name the editor's box and --list show.
inline std::string presetTitle (int index)
{
    return std::string (presetTable[index].name) + " / " + presetTable[index].description;
}

namespace detail
{
constexpr bool presetValuesInRange()
{
    for (const auto& preset : presetTable)
        for (int i = 0; i < presetSetCount; ++i)
        {
            const auto& row = parameterTable[presetSets[i]];
            const auto v = preset.values[i];
            if (v < row.minimum || v > row.maximum
                || (row.kind != ParameterKind::floating && v != static_cast<float> (static_cast<int> (v))))
                return false;
        }
    return true;
}
} // namespace detail

static_assert (detail::presetValuesInRange(), "a preset's value lies outside its parameter's range");

} // namespace quorvel
