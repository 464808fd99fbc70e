/*
 * Turns the argument list into an Options record and holds the help text. The parser walks the
 * arguments once, sorting them into file names, options with a value and plain flags; a table
 * decides which options consume a value, and a helper checks and stores it. The first mistake ends
 * the walk with its message, and an empty string means success. Fields are filled along the way,
 * so after an error the record may be partly set, while the input and output names are stored only
 * at the very end.
 */
#include "Options.h"

#include <cmath>
#include <limits>

namespace quorvel::render
{

namespace
{
// Options that take a value, with the form of that value for messages.
struct Valued
{
    const char* name;
    const char* value;
};
// A row here makes the parser consume a value, and take() needs a branch of the same name to store
// it.
constexpr Valued valued[] = {
    { "--block", "N" },           { "--preset", "N|NAME" }, { "--set", "ID=VALUE" }, { "--state", "FILE" },
    { "--save-state", "FILE" },   { "--punch-at", "SECONDS" }, { "--midi", "FILE.mid" },
};

// The match is exact and case-sensitive. Null sends the parser on to the plain flags; otherwise
// the pointer is into the static table and stays valid.
const Valued* findValued (const juce::String& name)
{
    for (const auto& v : valued)
        if (name == v.name)
            return &v;
    return nullptr;
}

// --set and --punch-at accumulate, --preset may come once, and for the others the last one given
// wins.
juce::String take (Options& o, const juce::String& name, const juce::String& value)
{
    if (name == "--block")
    {
        double n = 0.0;
        // Read as a double so that 2.5 is refused by the floor test instead of being cut to 2; the
        // range test comes before the cast, so the value fits an int.
        if (! readNumber (value, n) || n != std::floor (n) || n < 1.0 || n > 65536.0)
            return "--block needs a whole number of frames from 1 to 65536, not \"" + value + "\"";
        o.block = static_cast<int> (n);
    }
    else if (name == "--preset")
    {
        // Empty can stand for "not given yet" because parse() refuses empty values before calling
        // here.
        if (! o.preset.isEmpty())
            return "--preset is given twice";
        o.preset = value;
    }
    else if (name == "--set")
        o.settings.add (value);
    else if (name == "--state")
        o.state = value;
    else if (name == "--save-state")
        o.saveState = value;
    else if (name == "--midi")
        o.midi = value;
    else if (name == "--punch-at")
    {
        double seconds = 0.0;
        if (! readNumber (value, seconds) || seconds < 0.0)
            return "--punch-at needs a time in seconds, 0 or later, not \"" + value + "\"";
        o.punches.push_back (seconds);
    }
    return {};
}
} // namespace

juce::String parse (const juce::StringArray& arguments, Options& o)
{
    juce::StringArray positional;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        // A lone "-" counts as a file name, not as an option.
        if (optionsEnded || ! a.startsWith ("-") || a == "-")
        {
            positional.add (a);
            continue;
        }
        if (a == "--")
        {
            // From here on even a name that starts with a dash is positional.
            optionsEnded = true;
            continue;
        }
        // Only the first "=" splits: "--set=gain=3" gives the name "--set" and the value "gain=3".
        const auto name = a.upToFirstOccurrenceOf ("=", false, false);
        const bool inlineValue = a.containsChar ('=');
        if (const auto* v = findValued (name))
        {
            juce::String value;
            if (inlineValue)
                value = a.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return name + " needs " + v->value;
            if (value.isEmpty())
                return name + " needs " + v->value;
            if (const auto error = take (o, name, value); error.isNotEmpty())
                return error;
            continue;
        }
        // A flag takes no value, so "--float=1" ends here as unknown.
        if (inlineValue)
            return "unknown option " + name + " (see --help)";
        if (a == "--float")
            o.floatOutput = true;
        else if (a == "--no-tail")
            o.tail = false;
        else if (a == "--list")
            o.list = true;
        else if (a == "--help" || a == "-h")
            o.help = true;
        else
            return "unknown option " + a + " (see --help)";
    }

    // These two need no file names, but a mistake found in the loop above is still reported first.
    if (o.help || o.list)
        return {};
    if (positional.size() < 2)
        return positional.isEmpty() ? "no INPUT and OUTPUT given (see --help)" : "no OUTPUT given (see --help)";
    if (positional.size() > 2)
        return "one INPUT and one OUTPUT only; also given: " + positional[2];
    o.input = positional[0];
    o.output = positional[1];
    return {};
}

juce::String usage()
{
    // The defaults are written out by hand: the 256 here has to agree with the initial value of
    // Options::block.
    return "usage: quorvel-render INPUT OUTPUT [options]\n"
           "       quorvel-render --list | --help\n"
           "\n"
           "Runs a recording (WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo; 8000 to 768000 Hz)\n"
           "through The Quorvel at its own sample rate and writes the result with the same channel\n"
           "count in the format OUTPUT's extension names: .wav, .aif/.aiff, .flac or .ogg (no\n"
           "extension: WAV).\n"
           "\n"
           "  --block N          frames per processing block, as a host would send them (default 256)\n"
           "  --float            write 32-bit float samples (WAV only; default: 24-bit integer)\n"
           "  --no-tail          stop at the end of the input (default: render 2.2 s of tail)\n"
           "  --preset N|NAME    apply a built-in preset, by number (1-6) or name (see --list)\n"
           "  --set ID=VALUE     set a parameter in its own units: dB, ms, BPM, a plain number,\n"
           "                     a choice's number or name, on/off; repeatable, applied after\n"
           "                     the state and the preset\n"
           "  --state FILE       load a state file saved by the standalone application\n"
           "  --save-state FILE  write the state used for this rendering\n"
           "  --punch-at SECONDS press PUNCH NOW at that time (exact to the frame); repeatable\n"
           "  --midi FILE.mid    play a standard MIDI file's notes and controllers into the\n"
           "                     plug-in at their exact frames (learned controls, touch, panic)\n"
           "  --list             print the parameters and presets\n"
           "  --help             print this text\n"
           "\n"
           "Prints one summary line when done (and a note if INPUT ended before its header said);\n"
           "on any error prints one line, exits non-zero and leaves no output file behind, an\n"
           "existing one untouched. Interrupted by a signal, it removes what it had begun and\n"
           "exits with 128 + the signal.\n";
}

} // namespace quorvel::render
