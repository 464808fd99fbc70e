// quorvel-render run as a program: what it prints, its exit status, and that a
// failed run leaves no output behind and an existing output as it was.
#include "ProgramRig.h"

#include <juce_events/juce_events.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace quorvel::test;

// The files every case may use.
void writeFixtures (const Scratch& scratch)
{
    // At this rate in.wav holds 0.5 s, or 24000 frames. The PunchPastTheEnd case and the summary
    // test both depend on that length.
    constexpr double rate = 48000.0;
    writeWav (scratch / "in.wav", guitar (rate, 2, 0.5), rate, 24);
    writeWav (scratch / "three.wav", guitar (rate, 3, 0.2), rate, 24);
    // Two channels and no samples: the file opens as a proper WAV, so the refusal has to come from
    // its length and not from its format.
    writeWav (scratch / "empty.wav", juce::AudioBuffer<float> (2, 0), rate, 24);
    (scratch / "notes.txt").replaceWithText ("not audio\n");
    (scratch / "wav.wav").replaceWithText ("RIFF, but only a pretence of it\n");
    (scratch / "folder").createDirectory();
    (scratch / "not.mid").replaceWithText ("MThd? no\n");

    // A real state cut short within its closing tag, and one of another plug-in.
    QuorvelProcessor p;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    (scratch / "short.state").replaceWithData (state.getData(), state.getSize() - 4);
    // Wrapped in the same binary form as a plug-in state but with another root tag, so the
    // wrapping alone must not be enough for it to be accepted.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOME_OTHER_PLUGIN"), foreign);
    (scratch / "foreign.state").replaceWithData (foreign.getData(), foreign.getSize());
}

// One command line and how it must fail. A leading "@" in an argument stands for the scratch
// folder, and `message` is only a fragment of the printed line. In this table status 2 goes with a
// bad argument and status 1 with a file that cannot be used.
struct Failure
{
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
    int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo (const Failure& f, std::ostream* os) { *os << f.name; }

class Refused : public ::testing::TestWithParam<Failure>
{
};

TEST_P (Refused, WithOneLineAndNoOutput)
{
    // Each case runs twice. The first run starts without out.wav or saved.state, so a new file
    // shows up in the listing. The second starts with both present, so a changed one shows up in
    // its contents.
    const auto& c = GetParam();
    Scratch scratch;
    writeFixtures (scratch);
    // Taken after the fixtures are written, so that a difference can only come from the renderer.
    const auto before = listing (scratch.folder);

    // No output appears ...
    const auto run = runRenderer (scratch, c.arguments);
    EXPECT_EQ (run.status, c.status);
    EXPECT_TRUE (run.output.startsWith ("quorvel-render: ")) << run.output;
    EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    // trimEnd takes off the final line break. A newline still found after that means a second line
    // was printed.
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "more than one line: " << run.output;
    EXPECT_EQ (listing (scratch.folder), before) << "files were left behind";

    // ... and an output from an earlier run stays as it was.
    (scratch / "out.wav").replaceWithText ("an earlier take");
    (scratch / "saved.state").replaceWithText ("an earlier state");
    EXPECT_EQ (runRenderer (scratch, c.arguments).status, c.status);
    EXPECT_EQ ((scratch / "out.wav").loadFileAsString(), "an earlier take");
    EXPECT_EQ ((scratch / "saved.state").loadFileAsString(), "an earlier state");
}

// PunchPastTheEnd sits on the boundary: without a tail the 0.5 s input has frames 0 to 23999, and
// 0.5 s is frame 24000, the first one outside. The cases with a bad --set, --preset or --state
// name a good input, so that the option is what gets refused.
const Failure failures[] = {
    { "MissingInput", { "@nothing.wav", "@out.wav" }, "no such file", 1 },
    { "FolderAsInput", { "@folder", "@out.wav" }, "it is a folder", 1 },
    { "UnknownFormat", { "@notes.txt", "@out.wav" }, "not a WAV, AIFF, FLAC or Ogg Vorbis file", 1 },
    { "CorruptWav", { "@wav.wav", "@out.wav" }, "not a WAV, AIFF, FLAC or Ogg Vorbis file", 1 },
    { "ThreeChannels", { "@three.wav", "@out.wav" }, "has 3 channels; only mono and stereo", 1 },
    { "EmptyFile", { "@empty.wav", "@out.wav" }, "holds no audio", 1 },
    { "UnknownParameter", { "@in.wav", "@out.wav", "--set", "gain=3" }, "unknown parameter \"gain\"", 2 },
    { "OutOfRange", { "@in.wav", "@out.wav", "--set", "decay=5000" }, "5000 ms is out of range", 2 },
    { "NotANumber", { "@in.wav", "@out.wav", "--set", "mix=lots" }, "\"lots\" is not a number", 2 },
    { "UnknownChoice", { "@in.wav", "@out.wav", "--set", "sound=Kazoo" }, "\"Kazoo\" is none of", 2 },
    { "UnknownPreset", { "@in.wav", "@out.wav", "--preset", "Haymaker" }, "unknown preset \"Haymaker\"", 2 },
    { "StateCutShort", { "@in.wav", "@out.wav", "--state", "@short.state" }, "was refused", 1 },
    { "ForeignState", { "@in.wav", "@out.wav", "--state", "@foreign.state" }, "was refused", 1 },
    { "MissingState", { "@in.wav", "@out.wav", "--state", "@none.state" }, "cannot read state file", 1 },
    { "OutputInMissingFolder", { "@in.wav", "@gone/out.wav" }, "no folder", 1 },
    { "OutputIsAFolder", { "@in.wav", "@folder" }, "it is a folder", 1 },
    { "StateInMissingFolder", { "@in.wav", "@out.wav", "--save-state", "@gone/saved.state" }, "cannot write state file", 1 },
    { "PunchPastTheEnd", { "@in.wav", "@out.wav", "--no-tail", "--punch-at", "0.5" }, "past the end", 2 },
    { "NotAMidiFile", { "@in.wav", "@out.wav", "--midi", "@not.mid" }, "not a standard MIDI file", 1 },
    { "UnknownOption", { "@in.wav", "@out.wav", "--louder" }, "unknown option --louder", 2 },
    { "NoOutput", { "@in.wav" }, "no OUTPUT given", 2 },
};

// The name becomes part of the test name. It must be unique within the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Cases, Refused, ::testing::ValuesIn (failures),
                          [] (const ::testing::TestParamInfo<Failure>& info) { return std::string (info.param.name); });

TEST (CommandLine, PrintsOneSummaryLineAndSavesTheStateItUsed)
{
    Scratch scratch;
    writeFixtures (scratch);
    // The two --set options have to win over the values of the preset, while what they don't name
    // must still come from it. The checks on the saved state look at both halves.
    const auto run = runRenderer (scratch, { "@in.wav", "@out.wav", "--preset", "Talking Fist", "--set",
                                             "decay=900ms", "--set", "sound=Ring Zap", "--punch-at", "0.3",
                                             "--save-state", "@saved.state" });
    // An assertion and not an expectation, as everything below reads files that a failed run would
    // not have written.
    ASSERT_EQ (run.status, 0) << run.output;
    const auto line = run.output.trimEnd();
    EXPECT_EQ (line.indexOfChar ('\n'), -1) << line;
    // 0.50 s of input and 2.20 s of tail make 2.70 s. At 48000 Hz the tail is 105600 frames, the
    // figure used for the file length below. Other tests find the same tail with default settings,
    // so the decay of 900 ms does not lengthen it.
    EXPECT_TRUE (line.startsWith ("rendered 2.70 s (0.50 s input + 2.20 s tail) at 48000 Hz, stereo, 24-bit: "))
        << line;
    // The minus sign is part of the check: the peak has to be below full scale.
    EXPECT_TRUE (line.contains (" punches, peak -")) << line;
    EXPECT_TRUE (line.endsWith ("dBFS -> " + (scratch / "out.wav").getFullPathName())) << line;

    const auto out = readWav (scratch / "out.wav");
    EXPECT_EQ (out.bits, 24);
    EXPECT_EQ (out.audio.getNumChannels(), 2);
    EXPECT_EQ (out.audio.getNumSamples(), 24000 + 105600);

    // The saved state is the preset with the two settings on top.
    juce::MemoryBlock state;
    ASSERT_TRUE ((scratch / "saved.state").loadFileAsData (state));
    QuorvelProcessor loaded;
    loaded.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    // Must hold before the values are compared. Without it the checks below could be reading a
    // processor that had not taken the state.
    ASSERT_TRUE (loaded.resetPending.load());
    EXPECT_NEAR (loaded.raw[QuorvelProcessor::decay]->load(), 900.0f, 1e-3f); // a skewed range
    // A choice is held as its index in a float. Small whole numbers are exact there, so plain
    // equality works, unlike for the decay and the resonance.
    EXPECT_EQ (loaded.raw[QuorvelProcessor::sound]->load(), 3.0f);
    EXPECT_EQ (loaded.raw[QuorvelProcessor::shape]->load(), 1.0f);  // from the preset
    EXPECT_FLOAT_EQ (loaded.raw[QuorvelProcessor::resonance]->load(), 0.6f);

    // Rendering from that state alone gives the same file.
    const auto again = runRenderer (scratch, { "@in.wav", "@again.wav", "--state", "@saved.state", "--punch-at", "0.3" });
    ASSERT_EQ (again.status, 0) << again.output;
    juce::MemoryBlock first, second;
    ASSERT_TRUE ((scratch / "out.wav").loadFileAsData (first));
    ASSERT_TRUE ((scratch / "again.wav").loadFileAsData (second));
    // Compares whole files, header included, so nothing that varies from run to run, such as a
    // random value or the output's name, may get into the output.
    EXPECT_TRUE (first == second);
}

TEST (CommandLine, HelpAndListNeedNoFiles)
{
    Scratch scratch;
    const auto help = runRenderer (scratch, { "--help" });
    EXPECT_EQ (help.status, 0);
    EXPECT_TRUE (help.output.startsWith ("usage: quorvel-render INPUT OUTPUT [options]"));
    // The two spaces in front match an option where its own help entry begins, so a mere mention
    // in running text does not count.
    for (const auto* option : { "--block N", "--float", "--no-tail", "--preset N|NAME", "--set ID=VALUE", "--state FILE",
                                "--save-state FILE", "--punch-at SECONDS", "--midi FILE.mid", "--list", "--help" })
        EXPECT_TRUE (help.output.contains (juce::String ("  ") + option)) << option;

    // The listing has to show parameters by the ID that --set takes as well as the presets.
    const auto list = runRenderer (scratch, { "--list" });
    EXPECT_EQ (list.status, 0);
    EXPECT_TRUE (list.output.contains ("ccPanic"));
    EXPECT_TRUE (list.output.contains ("Knockout / resonant punch"));
}

} // namespace
