// quorvel-render and the user presets: --save-preset writes one that the
// plug-ins load, --preset finds it by name, --list shows it and says why a
// file was skipped; a name it cannot save is refused before anything is done.
#include "PresetHome.h"
#include "PresetRace.h"
#include "PresetFiles.h"
#include "ProgramRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

namespace quorvel::test
{
namespace
{
using P = QuorvelProcessor;

TEST (UserPresetsOnTheCommandLine, SavedListedLoadedAndRenderedTheSame)
{
    PresetHome home;
    Scratch scratch;
    constexpr double rate = 48000.0;
    writeWav (scratch / "in.wav", guitar (rate, 1, 0.4), rate, 24);

    // Saved without rendering anything: a preset and two settings on top.
    const auto saved = runRenderer (scratch, { "--preset", "Electric Jab", "--set", "decay=420ms", "--set", "mix=0.6",
                                               "--save-preset", "Jab: long / wet" });
    ASSERT_EQ (saved.status, 0) << saved.output;
    EXPECT_TRUE (saved.output.startsWith ("saved the preset \"Jab: long / wet\" in " + home.folder().getFullPathName()))
        << saved.output;
    EXPECT_EQ (home.files(), juce::StringArray ({ "Jab_ long _ wet.quorvelpreset" }));

    // The plug-ins read it as the renderer wrote it.
    quorvel::presets::Preset preset;
    ASSERT_EQ (quorvel::presets::read (home.folder().getChildFile ("Jab_ long _ wet.quorvelpreset"), preset), "");
    EXPECT_EQ (preset.name, "Jab: long / wet");
    EXPECT_NEAR (preset.values[P::decay], 420.0f, 1e-3f);
    EXPECT_EQ (preset.values[P::sound], 3.0f);

    // Listed, and found by name in any case; rendering with it equals
    // rendering with the settings it holds.
    ASSERT_TRUE (home.folder().getChildFile ("junk.quorvelpreset").replaceWithText ("junk"));
    const auto list = runRenderer (scratch, { "--list" });
    ASSERT_EQ (list.status, 0) << list.output;
    EXPECT_TRUE (list.output.contains ("\nYour presets (--preset NAME, --save-preset NAME), in " + home.folder().getFullPathName()
                                       + ":\n  Jab: long / wet\n  skipped junk.quorvelpreset: not a preset of The Quorvel"))
        << list.output;

    const auto byPreset = runRenderer (scratch, { "@in.wav", "@a.wav", "--preset", "JAB: LONG / WET", "--punch-at", "0.1" });
    ASSERT_EQ (byPreset.status, 0) << byPreset.output;
    const auto bySettings = runRenderer (scratch, { "@in.wav", "@b.wav", "--preset", "4", "--set", "decay=420ms", "--set",
                                                    "mix=0.6", "--punch-at", "0.1" });
    ASSERT_EQ (bySettings.status, 0) << bySettings.output;
    juce::MemoryBlock a, b;
    ASSERT_TRUE ((scratch / "a.wav").loadFileAsData (a));
    ASSERT_TRUE ((scratch / "b.wav").loadFileAsData (b));
    EXPECT_TRUE (a == b);

    // Saved after a rendering too, with the rendering's settings.
    const auto rendered = runRenderer (scratch, { "@in.wav", "@c.wav", "--preset", "Jab: long / wet", "--set", "hold=30ms",
                                                  "--save-preset", "Held" });
    ASSERT_EQ (rendered.status, 0) << rendered.output;
    EXPECT_TRUE (rendered.output.startsWith ("rendered ")) << rendered.output;
    ASSERT_EQ (quorvel::presets::read (home.folder().getChildFile ("Held.quorvelpreset"), preset), "");
    EXPECT_NEAR (preset.values[P::hold], 30.0f, 1e-3f);
    EXPECT_NEAR (preset.values[P::decay], 420.0f, 1e-3f);
}

// A preset of yours is looked up by its name cleaned as names are when they
// are saved (white space around it dropped, runs of it one space, characters
// a box cannot show left out) and in any case.
TEST (UserPresetsOnTheCommandLine, FoundByTheNameCleanedAsItWasSaved)
{
    PresetHome home;
    {
        P source;
        source.set (P::decay, 420.0f);
        ASSERT_EQ (quorvel::render::saveUserPreset (source, "Jab: long / wet"), "");
    }
    for (const auto* typed : { "Jab: long / wet", "  Jab: long / wet\t", "\njab:   LONG\t/ wet ", "JAB:\x01 LONG / WET" })
    {
        SCOPED_TRACE (juce::String (typed).replace ("\t", "\\t").replace ("\n", "\\n").toStdString());
        P p;
        EXPECT_EQ (quorvel::render::applyUserPreset (p, typed), "");
        EXPECT_EQ (p.presetShown(), "Jab: long / wet");
        EXPECT_NEAR (p.raw[P::decay]->load(), 420.0f, 1e-3f);
    }
    P p;
    EXPECT_NE (quorvel::render::applyUserPreset (p, "Jab: long/wet"), "");
}

struct Refusal
{
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* says;
};

TEST (UserPresetsOnTheCommandLine, WhatItRefusesAndWhy)
{
    const Refusal cases[] = {
        { "a name taken, in other letters", { "--save-preset", "MINE" }, 2, "a preset named \"Mine\" exists already" },
        { "a factory name", { "--save-preset", "Slow Motion" }, 2, "is the name of a factory preset" },
        { "an empty name", { "--save-preset", " \t" }, 2, "needs a name" },
        { "given twice", { "--save-preset", "a", "--save-preset", "b" }, 2, "--save-preset is given twice" },
        { "no such preset", { "@in.wav", "@out.wav", "--preset", "Nothing Like It" }, 2, "unknown preset \"Nothing Like It\"" },
        { "a preset file it cannot read", { "@in.wav", "@out.wav", "--preset", "Broken" }, 2, "cannot use the preset file" },
        { "a folder it cannot write", { "--save-preset", "New One" }, 1, "cannot be made" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetHome home;
        Scratch scratch;
        writeWav (scratch / "in.wav", guitar (48000.0, 1, 0.2), 48000.0, 24);
        ASSERT_EQ (runRenderer (scratch, { "--save-preset", "Mine" }).status, 0);
        ASSERT_TRUE (home.folder().getChildFile ("Broken.quorvelpreset").replaceWithText ("broken"));
        if (juce::String (c.name) == "a folder it cannot write")
        {
            // The data folder taken by a file: no preset folder under it, even for root.
            home.folder().getParentDirectory().deleteRecursively();
            ASSERT_TRUE (home.folder().getParentDirectory().replaceWithText ("in the way"));
        }
        const auto before = home.files();

        const auto run = runRenderer (scratch, c.arguments);
        EXPECT_EQ (run.status, c.status) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_EQ (home.files(), before); // nothing written, nothing removed
        EXPECT_FALSE ((scratch / "out.wav").exists());
    }
}

// Two renderers saving at the same moment, into a preset folder that is
// there already or not yet.
TEST (UserPresetsOnTheCommandLine, TwoSavesAtOnceEachKeepWhatTheySaid)
{
    Scratch scratch;
    PresetRace race;
    race.run (6, [&scratch] (const juce::String (&names)[2], const PresetHome& home, juce::String (&errors)[2])
              {
                  juce::ChildProcess children[2];
                  for (int i = 0; i < 2; ++i)
                  {
                      const auto decay = "decay=" + juce::String (PresetRace::decays[i]) + "ms";
                      if (! children[i].start (rendererCommand (scratch, { "--set", decay.toStdString(), "--save-preset", names[i].toStdString() }),
                                               juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                          errors[i] = "cannot start the renderer";
                  }
                  for (int i = 0; i < 2; ++i)
                  {
                      const auto output = children[i].readAllProcessOutput();
                      if (! children[i].waitForProcessToFinish (30000))
                          errors[i] = "the renderer did not finish";
                      else if (children[i].getExitCode() != 0)
                          errors[i] = output;
                      else if (! output.startsWith ("saved the preset"))
                          errors[i] = "exit 0, but: " + output;
                  }

                  const auto listed = quorvel::presets::list (home.folder());
                  bool kept = listed.skipped.empty();
                  std::size_t saved = 0;
                  for (int i = 0; i < 2; ++i)
                      if (errors[i].isEmpty())
                      {
                          ++saved;
                          const auto* preset = quorvel::presets::find (listed, names[i]);
                          kept = kept && preset != nullptr && std::abs (preset->values[P::decay] - PresetRace::decays[i]) < 1e-3f;
                      }
                  return kept && listed.presets.size() == saved;
              });
}

} // namespace
} // namespace quorvel::test
