// quorvel-render run as a program from the tests: its exit status and what
// it printed, and the folder listing that shows what it left behind.
#pragma once

#include "RenderRig.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace quorvel::test
{

struct Run
{
    int status = -1;
    juce::String output; // standard output and error together
};

// "@name" in an argument is the file `name` in `scratch`.
inline juce::StringArray rendererCommand (const Scratch& scratch, const std::vector<std::string>& arguments)
{
    juce::StringArray command { QUORVEL_RENDER };
    for (const auto& a : arguments)
        command.add (a.rfind ("@", 0) == 0 ? (scratch / (a.c_str() + 1)).getFullPathName() : juce::String (a));
    return command;
}

inline Run runCommand (const juce::StringArray& command)
{
    juce::ChildProcess child;
    Run run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << command[0];
        return run;
    }
    run.output = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (30000))
    {
        child.kill();
        ADD_FAILURE() << "the renderer did not finish";
        return run;
    }
    run.status = static_cast<int> (child.getExitCode());
    return run;
}

inline Run runRenderer (const Scratch& scratch, const std::vector<std::string>& arguments)
{
    return runCommand (rendererCommand (scratch, arguments));
}

// Every name in the folder, hidden ones too, sorted.
inline juce::StringArray listing (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        names.add (f.getFileName());
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

} // namespace quorvel::test
