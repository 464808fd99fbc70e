// The plug-in must load and play on any x86-64 processor, also one without
// SSE4.1, and sound the same there to the bit. The renderer runs under
// qemu-user twice, as a processor without SSE4.1 (Opteron G3) and as one with
// it (Nehalem), and the two files must equal each other and a native run.
#include "RenderRig.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

namespace
{
using namespace quorvel::test;

struct Emulated
{
    int status = -1;
    juce::String output;
};

// Runs `command`; an empty cpu runs the renderer natively.
Emulated run (const juce::String& cpu, const juce::StringArray& arguments)
{
    juce::StringArray command;
    if (cpu.isNotEmpty())
        command.addArray ({ "qemu-x86_64", "-cpu", cpu });
    command.add (QUORVEL_RENDER);
    command.addArray (arguments);
    Emulated result;
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << command.joinIntoString (" ") << " (scripts/setup installs qemu-user)";
        return result;
    }
    result.output = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (60000))
    {
        child.kill();
        ADD_FAILURE() << "did not finish: " << command.joinIntoString (" ");
        return result;
    }
    result.status = static_cast<int> (child.getExitCode());
    return result;
}

juce::MemoryBlock contents (const juce::File& file)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    return data;
}

// Each voice with a source, so that every rounding the hot code does (the
// ring phase, the tape delay, the crusher) is reached.
const std::vector<std::vector<const char*>> settings = {
    { "sound=0", "source=0", "shape=0" }, { "sound=1", "source=0", "shape=1" },
    { "sound=2", "source=1", "shape=2" }, { "sound=3", "source=0", "shape=3" },
    { "sound=4", "source=1", "shape=4" }, { "sound=5", "source=1", "shape=0" },
    { "sound=5", "source=0", "shape=1" },
};

TEST (OldProcessor, RendersTheSameBitsWithAndWithoutSse41)
{
#if ! defined(__x86_64__)
    GTEST_SKIP() << "an x86-64 question";
#else
    constexpr double rate = 48000.0;
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (rate, 2, 1.0), rate, 24);

    for (std::size_t k = 0; k < settings.size(); ++k)
    {
        juce::StringArray arguments { (scratch / "in.wav").getFullPathName(), "", "--no-tail", "--float" };
        for (const auto* s : settings[k])
            arguments.addArray ({ "--set", s });
        SCOPED_TRACE (arguments.joinIntoString (" "));

        juce::Array<juce::MemoryBlock> files;
        for (const juce::String cpu : { "Opteron_G3", "Nehalem", "" })
        {
            const auto out = scratch / (cpu.isEmpty() ? "native.wav" : (cpu + ".wav").toRawUTF8());
            arguments.set (1, out.getFullPathName());
            const auto r = run (cpu, arguments);
            ASSERT_EQ (r.status, 0) << (cpu.isEmpty() ? "native" : cpu) << ": " << r.output;
            EXPECT_TRUE (r.output.contains ("rendered 1.00 s")) << r.output;
            files.add (contents (out));
        }
        EXPECT_GT (files[0].getSize(), 48000u * 2 * 4) << "no audio written";
        EXPECT_TRUE (files[0] == files[1]) << "without SSE4.1 the sound differs";
        EXPECT_TRUE (files[1] == files[2]) << "under emulation the sound differs from a native run";
    }
#endif
}

} // namespace
