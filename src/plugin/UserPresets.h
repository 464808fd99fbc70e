// The player's own presets: one file per preset in the saved state's format,
// in one folder that the standalone application, both plug-ins and
// quorvel-render share: $XDG_DATA_HOME/quorvel/presets, by default
// ~/.local/share/quorvel/presets.
//
// A preset's name is whatever the player typed, cleaned of what cannot be
// shown (control characters, white space at the ends) and kept to 64
// characters; it lives inside the file (the root's "preset" attribute), so
// the file's own name only has to be safe: no slashes, no leading dot, no
// more than 120 bytes, and never the name of another preset's file. Two names
// that differ only in case are one preset, on every file system.
//
// Every file is read with care: only regular files of at most 1 MB, then the
// saved state's own reader. A file that cannot be used is skipped with the
// reason and never stops the others. Writes go through a temporary file in
// the folder that is synced before it takes its name: a preset overwritten on
// purpose is replaced with one rename; a new one is linked into place only
// while nothing has its file name, so that two programs saving at once never
// replace each other's preset.
//
// Message thread (or a tool's main thread) only; nothing here is cached, so
// presets saved by another instance show up at the next listing.
#pragma once

#include "History.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quorvel::presets
{

inline constexpr int nameLimit = 64;          // characters of a name
inline constexpr int fileNameLimit = 120;     // bytes of a file name before the extension
inline constexpr const char* extension = ".quorvelpreset";
inline constexpr const char* nameAttribute = "preset";
inline constexpr int fileLimit = 1000;        // files read from the folder at most, in name order

// $XDG_DATA_HOME/quorvel/presets (an absolute XDG_DATA_HOME only, as the
// standard asks), else ~/.local/share/quorvel/presets.
juce::File folder();

// The name as it is kept: control characters gone, runs of white space one
// space, the ends trimmed, at most nameLimit characters. Empty: no name.
juce::String cleanName (const juce::String& typed);

// Why a cleaned name cannot be a preset's, or an empty string.
juce::String nameProblem (const juce::String& name);

// The file name a preset of this name gets, before any "(2)" that keeps it
// clear of another preset's file.
juce::String fileNameFor (const juce::String& name);

// The name in a form that a saved state's plain text holds (printable ASCII
// without quotes, ampersands or angle brackets: each other byte of its UTF-8
// as %XX), and back; decoding gives an empty string for anything malformed,
// a control byte (a NUL too), UTF-8 that is not in its shortest form, or a
// name that is not kept as cleanName keeps it.
juce::String encodeName (const juce::String& name);
juce::String decodeName (const juce::String& encoded);

struct Preset
{
    juce::String name;
    juce::File file;
    History::Values values {}; // every parameter's plain value
};

struct Skipped
{
    juce::File file;
    juce::String reason;
};

struct Listing
{
    std::vector<Preset> presets; // sorted by name, ignoring case
    std::vector<Skipped> skipped;
    juce::String problem; // why the folder itself could not be read, or empty
};

// Every preset in the folder.
Listing list (const juce::File& where = folder());

// Reads one preset file; an empty string, or why it cannot be used.
juce::String read (const juce::File& file, Preset& preset);

// The preset of this name (ignoring case) in `listing`, or nullptr.
const Preset* find (const Listing& listing, const juce::String& name);

// Writes `state` (a saved state that carries the name) as the preset `name`:
// over `replacing` when given (the file of the preset being overwritten or
// renamed), else into a new file whose name no other file has (in any case)
// at the moment it is named. A new preset whose name a preset saved from
// elsewhere has taken by then (its file has one of the names this one would
// get) is refused. An empty string, or the reason in a sentence; `written`
// is the file on success.
juce::String write (const juce::String& name, const juce::MemoryBlock& state, const juce::File* replacing,
                    juce::File& written, const juce::File& where = folder());

// Makes the folder where needed; an empty string, or why presets cannot be
// written there.
juce::String writableProblem (const juce::File& where = folder());

// Removes a preset's file; an empty string, or why not.
juce::String remove (const Preset& preset);

} // namespace quorvel::presets

namespace quorvel::presets
{
// `state` (a saved state) as the preset `name`: the name in the root, any
// mark of the preset it came from gone. Empty when `state` is not a state.
juce::MemoryBlock named (const juce::MemoryBlock& state, const juce::String& name);
} // namespace quorvel::presets
