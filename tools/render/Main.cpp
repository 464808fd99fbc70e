// quorvel-render: a recording through The Quorvel's processor, offline.
// Exit status: 0 done, 1 a file could not be read or written, 2 a mistake on
// the command line (an unknown option, parameter, value or preset, or two
// arguments naming one file), 128 + the signal when interrupted.
#include "Options.h"
#include "OutputFile.h"
#include "PresetFiles.h"
#include "Render.h"
#include "Settings.h"
#include "StateFile.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <limits>
#include <new>
#include <unistd.h>

namespace
{
using namespace quorvel::render;

// Whether the progress bar is on the terminal's last line, unfinished.
bool barShown = false;

// Whether the caller closed standard output.
bool outputClosed = false;

int fail (const juce::String& message, int status)
{
    if (barShown)
        std::fputc ('\n', stderr); // the message gets a line of its own
    barShown = false;
    std::fprintf (stderr, "quorvel-render: %s\n", message.toRawUTF8());
    return status;
}

// Applies the state file, the preset and the settings, in that order.
juce::String configure (QuorvelProcessor& processor, const Options& o, int& status)
{
    status = 2;
    if (o.state.isNotEmpty())
        if (const auto error = loadState (processor, juce::File::getCurrentWorkingDirectory().getChildFile (o.state));
            error.isNotEmpty())
        {
            status = 1;
            return error;
        }
    if (o.preset.isNotEmpty())
    {
        // A factory preset first, then one of the player's own.
        if (const auto index = findPreset (o.preset); index >= 0)
            processor.preset (index);
        else if (const auto error = applyUserPreset (processor, o.preset); error.isNotEmpty())
            return error;
    }
    for (const auto& text : o.settings)
    {
        Setting s {};
        if (const auto error = readSetting (text, s); error.isNotEmpty())
            return error;
        processor.set (s.parameter, s.value);
    }
    return {};
}

void showProgress (double fraction, double seconds)
{
    constexpr int width = 40;
    const int filled = static_cast<int> (fraction * width);
    std::fprintf (stderr, "\r[%.*s%.*s] %3d%% of %.1f s", filled, "########################################",
                  width - filled, "........................................", static_cast<int> (fraction * 100.0),
                  seconds);
    barShown = true;
    if (fraction >= 1.0)
    {
        std::fprintf (stderr, "\r%*s\r", width + 24, "");
        barShown = false;
    }
    std::fflush (stderr);
}
// Two of the files named on the command line that are one file: the one
// written would destroy the other. Refused before anything is written.
juce::String sameFiles (const Options& o)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    struct Named
    {
        const char* role;
        juce::String path;
        bool written;
    };
    const Named files[] = {
        { "INPUT", o.input, false },        { "OUTPUT", o.output, true },  { "--save-state", o.saveState, true },
        { "--state", o.state, false },      { "--midi", o.midi, false },
    };
    for (const auto& a : files)
        for (const auto& b : files)
            if (&a < &b && (a.written || b.written) && a.path.isNotEmpty() && b.path.isNotEmpty()
                && sameFile (here.getChildFile (a.path), here.getChildFile (b.path)))
                return juce::String (a.role) + " and " + b.role + " are the same file \""
                       + here.getChildFile (b.path).getFullPathName() + "\"; nothing was written";
    for (const auto& f : files)
        if (f.path == "-")
            return juce::String (f.role) + " \"-\": standard input and output are not supported; give a file name";
    return {};
}
int run (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI framework; // the parameter state needs the message manager

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
    {
        // A name in another encoding (a Latin-1 byte) cannot be kept exactly
        // as a path here: refused instead of written somewhere else.
        if (! juce::CharPointer_UTF8::isValidString (argv[i], std::numeric_limits<int>::max()))
            return fail ("argument " + juce::String (i) + " is not valid UTF-8 (a name in another encoding?); "
                         "give file names in UTF-8", 2);
        arguments.add (juce::String::fromUTF8 (argv[i]));
    }

    Options o;
    if (const auto error = parse (arguments, o); error.isNotEmpty())
        return fail (error, 2);
    if (o.help)
    {
        std::fputs (usage().toRawUTF8(), stdout);
        return 0;
    }

    OutputFile::handleSignals();
    if (! o.list)
        if (const auto error = sameFiles (o); error.isNotEmpty())
            return fail (error, 2);

    QuorvelProcessor processor;
    if (o.list)
    {
        std::fputs ((listing() + userPresetListing()).toRawUTF8(), stdout);
        return 0;
    }

    // A preset that could not be saved is known before anything is rendered.
    juce::String presetName;
    if (o.savePreset.isNotEmpty())
    {
        if (const auto error = checkNewPreset (o.savePreset, presetName); error.isNotEmpty())
            return fail (error, 2);
        if (const auto problem = quorvel::presets::writableProblem(); problem.isNotEmpty())
            return fail ("--save-preset: " + problem, 1);
    }

    int status = 0;
    if (const auto error = configure (processor, o, status); error.isNotEmpty())
        return fail (error, status);

    if (o.savePreset.isNotEmpty() && o.input.isEmpty())
    {
        if (const auto error = saveUserPreset (processor, presetName); error.isNotEmpty())
            return fail (error, 1);
        std::printf ("saved the preset \"%s\" in %s\n", presetName.toRawUTF8(),
                     quorvel::presets::folder().getFullPathName().toRawUTF8());
        return 0;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    Job job;
    job.input = here.getChildFile (o.input);
    job.output = here.getChildFile (o.output);
    job.block = o.block;
    job.floatOutput = o.floatOutput;
    job.tail = o.tail;
    job.punches = o.punches;
    if (o.midi.isNotEmpty())
        job.midi = here.getChildFile (o.midi);
    // A bar only for a person watching, and only when there is time to watch.
    if (isatty (STDERR_FILENO) != 0)
        job.progress = [] (double fraction, double seconds)
        {
            if (seconds > 5.0)
                showProgress (fraction, seconds);
        };

    // The state is written first, completely, and takes its target's place
    // together with the output, once the rendering has succeeded.
    OutputFile state;
    state.setRole ("state file ");
    if (o.saveState.isNotEmpty())
    {
        const auto target = here.getChildFile (o.saveState);
        juce::MemoryBlock data;
        processor.getStateInformation (data);
        if (auto error = state.open (target); error.isNotEmpty())
            return fail (error, 1);
        state.stream().write (data.getData(), data.getSize());
        state.stream().flush();
        if (const auto cause = state.error(); cause.isNotEmpty())
            return fail ("cannot write state file \"" + target.getFullPathName() + "\": " + cause, 1);
        job.alongside = &state;
    }

    Summary summary;
    if (const auto error = render (processor, job, summary); error.isNotEmpty())
        return fail (error, summary.status);

    // The rendering and any state are written; the preset is saved only then.
    if (o.savePreset.isNotEmpty())
        if (const auto error = saveUserPreset (processor, presetName); error.isNotEmpty())
            return fail ("the rendering is written, but " + error, 1);

    for (const auto& note : { summary.damage, lengthNote (summary, job) })
        if (note.isNotEmpty())
            std::fprintf (stderr, "quorvel-render: note: %s\n", note.toRawUTF8());
    // A summary that cannot be printed (standard output closed or full) is
    // a failure to report, though the files are written.
    if (outputClosed)
        return fail ("the files are written, but the summary could not be printed: standard output is closed", 1);
    if (std::puts (describe (summary, job).toRawUTF8()) < 0 || std::fflush (stdout) != 0)
        return fail ("the files are written, but the summary could not be printed: "
                     + juce::String (std::strerror (errno)), 1);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // A standard stream closed by the caller would be the number the next
    // opened file gets, and the summary would land in it: it is held by
    // /dev/null instead, and a closed standard output is reported at the end.
    for (const int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        if (::fcntl (fd, F_GETFD) < 0 && errno == EBADF)
        {
            if (fd == STDOUT_FILENO)
                outputClosed = true;
            if (::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
                return 1;
        }
    try
    {
        return run (argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::fputs ("quorvel-render: out of memory\n", stderr);
        return 1;
    }
}
