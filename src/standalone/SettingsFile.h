// The standalone's settings file (~/.config/The Quorvel.settings): the audio
// setup, the mute and input choices, the window's place and the processor's
// state between runs, in the framework's properties format.
//
// Unlike the framework's own properties file it never loses the guitarist's
// settings: a file it cannot read (cut short, garbage, nested deeper than any
// file of ours, a stored state whose size could not be real) is kept as a
// copy beside it before anything is written over it, and if no copy can be
// made it is not written over at all. Every write replaces the file
// atomically, through a symlink if it is one (SafeFile.h). What went wrong is
// kept for the window to say once.
//
// Several instances of the application may run on one file: each write
// reads the file again and replaces only the values this instance changed
// since it last read or wrote them, so a value another instance saved
// meanwhile (its sound, its audio setup) stays unless this one changed it
// too. The values this instance holds stay as it set them: the framework
// reads its settings only when it starts.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace quorvel::standalone
{

class SettingsFile final : public juce::PropertySet, private juce::AsyncUpdater
{
public:
    // Larger than any settings file of ours can grow (a stored state is at
    // most 1 MB, 1.4 MB as text).
    static constexpr std::size_t sizeLimit = 16 * 1024 * 1024;

    // The file the framework's properties would use for this application.
    static juce::File defaultFile (const juce::String& applicationName);

    // Reads `file` now (no file yet is a first run, not a problem).
    explicit SettingsFile (const juce::File& file);
    ~SettingsFile() override;

    const juce::File& file() const { return path; }

    // Why the file could not be read ("it was cut short or is damaged",
    // "permission denied"), or empty when it was read.
    const juce::String& readProblem() const { return loadProblem; }
    // The copy kept of an unreadable file (File() when none was made).
    const juce::File& keptCopy() const { return copy; }
    // An unreadable file of which no copy could be made is left as it is:
    // nothing is written over it in this run.
    bool leftAlone() const { return ! writable; }
    // Only the stored processor state was dropped; every other setting was read.
    bool onlyStateDropped() const { return stateDropped; }

    // Writes the file now if anything changed since the last write (only the
    // values that changed, laid over what the file holds by then); false
    // when that write failed (writeProblem says why; the next change, or the
    // next call, tries again). A file that cannot be read again is not
    // written over; one that has become unreadable is kept beside itself
    // first, as at the start. Changes are also written by themselves on the
    // message thread, at the next turn of its loop.
    bool saveIfNeeded();
    bool needsSaving() const { return dirty; }
    const juce::String& writeProblem() const { return saveProblem; }

    // Called on the message thread when a write fails after the file was
    // last written (or first read) well: one report per run of failures.
    std::function<void()> onWriteFailed;

private:
    void load();
    juce::File keepUnreadable (const juce::MemoryBlock& data);
    juce::String mergeWithFile (juce::StringPairArray& merged);
    void propertyChanged() override;
    void handleAsyncUpdate() override;

    juce::File path;
    juce::File copy;
    // The values as this instance last read them from the file or wrote
    // them: a value that differs from its entry here (or has none) was
    // changed by this instance, one missing that has an entry was removed.
    juce::StringPairArray stored { false };
    std::size_t keptHash = 0; // the bytes of the last unreadable file a copy was kept of
    bool kept = false;
    juce::String loadProblem, saveProblem;
    bool dirty = false;
    bool writable = true;   // false: an unreadable file with no copy is left alone
    bool reported = false;  // the current run of failures was reported
    bool loading = false;
    bool stateDropped = false;
};

// Reads the settings text `data` into `values` (adding to what is there):
// false, with `values` unspecified, for anything but a whole document in the
// framework's properties format, in valid UTF-8 and of bounded nesting.
bool parseSettings (const void* data, std::size_t size, juce::StringPairArray& values);

// The settings text as it is written: the framework's format, values that
// are XML kept as elements.
juce::String settingsText (const juce::StringPairArray& values);

// A stored processor state, as the framework's holder keeps it (its own
// base64 text with the byte count before a dot), that is safe to decode and
// hand to the processor: a plain byte count no larger than a state can be,
// characters of the encoding only, and for the framework's binary XML an
// XML text of bounded nesting.
bool storedStateIsSafe (const juce::String& text);

} // namespace quorvel::standalone
