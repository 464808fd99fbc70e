// The plug-in processor: the object every host drives.
//
// It owns the punch engine and the parameters, declares the buses, hands
// the engine one control snapshot per block (refreshed after each MIDI event),
// turns MIDI into parameter moves, learn and panic, takes the editor's one-shot
// requests, and saves and restores the parameter state.
//
// Threads: the message thread builds the processor, runs the editor, presets
// and state loading; the audio thread runs processBlock, processBlockBypassed
// and midi. Everything shared between them is a single atomic word (the
// parameters' raw values, learn, requests, resetPending, the meters), or
// crosses through the lock-free ring of pick slices.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine.h"
#include "History.h"
#include "ParameterTable.h"
#include "UserPresets.h"
#include "PickHistory.h"
#include "SpscRing.h"

#include <array>
#include <atomic>

// The parameters' names (QuorvelProcessor::decay, QuorvelProcessor::Parameter,
// parameterCount) come from the parameter table, where each has its row.
class QuorvelProcessor : public juce::AudioProcessor, public quorvel::ParameterIndex
{
public:
    // Bits of the request word, ORed in by the editor.
    enum Request
    {
        punchNow = 1,
        clearPanic = 2
    };

    QuorvelProcessor();
    ~QuorvelProcessor() override;

    using juce::AudioProcessor::processBlock;          // the double-precision overloads stay
    using juce::AudioProcessor::processBlockBypassed;  // the framework's

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Loads a saved state whole, or leaves every parameter as it was and says
    // why not (SavedState.h). setStateInformation is this without the reason.
    juce::Result loadState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The identifier of a parameter ("x", "inputGain", ... "detector").
    static const char* id (Parameter p) { return quorvel::parameterTable[p].id; }

    // The parameters of the table, in host order, as declared to `wrapper`.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout (WrapperType wrapper = wrapperType_Undefined);

    // Writes a plain value (in the parameter's own units, clamped to its
    // range) and notifies the host.
    void set (Parameter p, float value);

    // One snapshot of every setting in the engine's units. Lock- and
    // allocation-free.
    quorvel::Engine::Controls controls() const;

    // One note-on, note-off or control change: learn, then dispatch to the
    // assignments. Audio thread only.
    void midi (const juce::MidiMessage& message);

    // Applies one of the factory presets (index clamped to the table), as one
    // step of the undo history.
    void preset (int index);

    // Applies a user preset: every parameter but touch and the four MIDI
    // assignments (they belong to the rig, not the sound), as one step.
    void preset (const quorvel::presets::Preset& user);

    // Every parameter back to its default and the engine cleared at the next
    // block, as one step: the standalone's "Reset to default state".
    void resetToDefaults();

    // The history's undo and redo, with the host told of a program change.
    bool undo();
    bool redo();

    // The loaded preset's name as the preset box shows it, followed by " *"
    // once a control has moved away from it; empty when none is loaded.
    juce::String presetShown() const;

    // The current sound as the contents of the user preset `name`; after a
    // successful save, markSaved makes it the loaded preset.
    juce::MemoryBlock presetState (const juce::String& name);
    void markSaved (const juce::String& name);

    quorvel::Engine engine;
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<int> learn { -1 };          // -1, or 0..3 for ccX, ccY, ccTouch, ccPanic
    std::atomic<float> inputMeter { 0.0f };  // linear peak of the gained input
    std::atomic<float> outputMeter { 0.0f }; // linear peak of the output, the same way
    std::array<std::atomic<float>*, parameterCount> raw {};
    std::array<juce::RangedAudioParameter*, parameterCount> ranged {};
    std::atomic<int> requests { 0 };        // Request bits
    std::atomic<bool> resetPending { false };
    bool panicHeld = false;                 // audio thread only

    // Undo and redo of the player's changes, and the loaded preset's mark.
    // Message thread only.
    quorvel::History history { *this };
    // What the detector hears, for the editor's pick view and meters: the
    // audio thread sums its blocks into slices and pushes them into the ring
    // while an editor listens; the editor drains them into the history.
    quorvel::SpscRing<quorvel::PickSlice, 1024> pickRing;
    quorvel::PickHistory pickHistory;         // message thread only
    std::atomic<int> pickListeners { 0 };     // editors open on this processor
    static constexpr double pickSliceSeconds = 0.005; // a slice is at least this long
    bool editorShowsPickView = false;         // message thread: the editor's last choice, for the next one

private:
    // Adds one block to the slice being summed and pushes the slice once it
    // is long enough. Audio thread only.
    void publishPickSlice (int frames, float rawPeak, float gainedPeak, float outPeak,
                           const quorvel::Engine::Controls& c);
    quorvel::PickSlice pickSlice;   // audio thread only
    void panic();
    void programMoved();
    int assignment (Parameter p) const;

    // What the processor has to tell a VST3 host, or do, after the host's own
    // call has returned (PluginProcessor.cpp): a program change the host asked
    // for, and the news that the current program moved.
    struct HostNews : juce::AsyncUpdater
    {
        explicit HostNews (QuorvelProcessor& p) : processor (p) {}
        ~HostNews() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

        QuorvelProcessor& processor;
        std::atomic<int> program { -1 };           // a factory preset's index to apply, or -1
        std::atomic<bool> programMoved { false };  // the host is to hear of the current program
    };
    HostNews hostNews { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelProcessor)
};
