// Two saves of new presets at the same moment, as two programs make them (the
// plug-in in a host, the standalone, the renderer), whose file names
// coincide: the same name, or names that differ only where the file name is
// made safe. Every save that said it succeeded must have left its own preset
// with its own sound; of two saves of one name, the other must fail, and only
// because the name is taken.
#pragma once

#include "PresetHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

struct PresetRace
{
    struct Names
    {
        const char* first;
        const char* second;
        bool same() const { return juce::String (first) == second; }
    };
    static constexpr Names pairs[] = { { "Sunday riff", "Sunday riff" }, { "Riff/1", "Riff:1" }, { "Riff?", "Riff*" } };
    static constexpr float decays[] = { 111.0f, 999.0f }; // in ms, the sound each of the two saves

    // `rounds` pairs of saves of each kind, every other one into a preset
    // folder not made yet: `savePair (names, home, errors)` saves names[0]
    // with decays[0] and names[1] with decays[1] at once, fills in what each
    // said and returns whether every save that succeeded left its own preset.
    template <typename SavePair>
    void run (int rounds, SavePair&& savePair)
    {
        for (const auto& pair : pairs)
            for (int round = 0; round < rounds; ++round)
            {
                PresetHome home;
                if (round % 2 == 0)
                    ASSERT_TRUE (home.folder().createDirectory());
                const juce::String names[] = { pair.first, pair.second };
                juce::String errors[2];
                const bool kept = savePair (names, home, errors);
                add (pair, errors, kept);
            }
        check();
    }

    // One pair of saves: what each said (empty when it saved, else its error)
    // and whether every save that succeeded left its own preset.
    void add (const Names& names, const juce::String (&errors)[2], bool kept)
    {
        ++tried;
        lost += kept ? 0 : 1;
        for (int i = 0; i < 2; ++i)
            if (errors[i].isNotEmpty() && (! names.same() || errors[1 - i].isNotEmpty() || ! errors[i].contains ("a preset named")))
            {
                ++failedWrongly;
                example = errors[i];
            }
    }

    void check() const
    {
        EXPECT_EQ (lost, 0) << "of " << tried << " pairs of saves at once, " << lost << " lost a preset";
        EXPECT_EQ (failedWrongly, 0) << "of " << tried << " pairs of saves at once, " << failedWrongly
                                     << " failed for no good reason, as: " << example;
    }

    int tried = 0, lost = 0, failedWrongly = 0;
    juce::String example;
};
