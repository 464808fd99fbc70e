// The renderer's command line, read into one plain record. Nothing here knows
// the processor: parameter settings stay text until Settings.h reads them.
#pragma once

#include "ParameterText.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quorvel::render
{

struct Options
{
    juce::String input, output;
    int block = 256;
    bool floatOutput = false;   // 32-bit float WAV instead of 24-bit
    bool tail = true;           // render the processor's tail after the input
    juce::String preset;        // a preset's number or name; empty: none
    juce::StringArray settings; // "ID=VALUE", in command-line order
    juce::String state, saveState, midi;
    std::vector<double> punches; // seconds from the start, in command-line order
    bool list = false, help = false;
};

// Reads the arguments after the program name. Returns an empty string, or a
// one-line description of the first mistake.
juce::String parse (const juce::StringArray& arguments, Options& options);

// The usage text printed by --help.
juce::String usage();

// Numbers are read by quorvel::readNumber (ParameterText.h), the reader the
// saved state uses too.
using quorvel::readNumber;

} // namespace quorvel::render
