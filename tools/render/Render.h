// Renders a recording through a QuorvelProcessor the way a host plays it: in
// host-sized blocks at the recording's sample rate, with the requests and MIDI
// of a live session placed on their exact frames.
//
// A PUNCH NOW request is taken at the start of a block, so a block that would
// contain a punch is split at the punch's frame and the request posted before
// its second part: the punch fires on that very frame. A MIDI event gets a
// block of one frame to itself, so that a panic it causes (which resets the
// engine's punch counter) can be told apart from the punches around it.
// Splitting changes no sample, since the block loop refreshes its controls at
// every MIDI event and nothing else changes within a block; otherwise the
// blocks keep to the host's grid.
//
// The pieces: InputFile (the checked recording), OutputFile (the safe file
// every output goes through), Midi (the MIDI file), and here the job, the
// writer the output's extension asks for, and the block loop.
#pragma once

#include "Midi.h"
#include "OutputFile.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace quorvel::render
{

struct Job
{
    juce::File input, output;
    int block = 256;
    bool floatOutput = false;
    bool tail = true;
    std::vector<double> punches; // seconds
    juce::File midi;             // a standard MIDI file, or none
    // A file written beside the output (the state used), committed with it.
    OutputFile* alongside = nullptr;
    // Now and then: the fraction done and the length of the whole rendering.
    std::function<void (double fraction, double seconds)> progress;
};

struct Summary
{
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 inputFrames = 0, tailFrames = 0;
    juce::int64 claimedFrames = 0; // what the input's header promised
    int punches = 0;   // fired in the whole rendering, across panics
    float peak = 0.0f; // largest output sample magnitude
    juce::String format; // "24-bit", "32-bit float", "24-bit FLAC" ...
    juce::String damage; // the note on stretches rendered as silence, or empty
    int status = 1;      // the exit status when rendering failed
};

// The output formats, chosen by the output's extension (none: WAV).
enum class OutputFormat
{
    wav, aiff, flac, ogg
};

// The format `output`'s name asks for with `floatOutput`, or the one line
// saying why it cannot be written.
juce::String chooseFormat (const juce::File& output, bool floatOutput, OutputFormat& format);

// Runs the job through `processor`, which holds the settings to use and is
// prepared here. The output appears only when everything succeeded; returns
// an empty string, or a one-line description of what went wrong.
juce::String render (QuorvelProcessor& processor, const Job& job, Summary& summary);

// The summary line.
juce::String describe (const Summary& summary, const Job& job);

// The note for an input that ended before its header said, or went on
// after it (a FLAC stream's length is a hint), or empty.
juce::String lengthNote (const Summary& summary, const Job& job);

} // namespace quorvel::render
