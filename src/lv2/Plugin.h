// One LV2 plug-in instance around the unchanged processor.
//
// The host's control ports and the processor's parameters are two copies of
// the same settings. The rule that keeps them together:
//
// - A port the host moves (its value differs from the one this instance saw
//   on it at the previous run) is applied to its parameter at the start of
//   the run, so automation and generic controls act from that block on.
// - A change made inside the plug-in (our editor, a preset chosen there, a
//   learned controller, a restored state) is queued for the host; the UI,
//   while one is open, hands it over through the port's write function, and
//   the host's port then follows. Without a UI the host cannot be told: the
//   plug-in keeps the change until the host moves that control itself.
// - After a state restore the state's values stand, except where the host
//   has moved a control since the last run to another value (before or
//   after the restore: its latest word wins). A host that restores its saved
//   port values with the state sets the state's own values, so either way
//   the ports and the parameters agree; one that restores the state alone (a
//   session saved before these ports existed) keeps the state's values and
//   hears of them through the UI.
//
// Threads: the host's instantiation threads (any of them, several instances
// at once) build and destroy instances and call activate, store and restore;
// each reaches the processor on the framework's own thread (Framework), where
// its timers run and its editor lives. The audio thread calls connect and
// run; the host's UI thread (when a UI is open) reads the queued reports
// through the instance's UiLink, which tells the UI when the instance is
// gone. What the threads share otherwise is single atomic words.
#pragma once

#include "Framework.h"
#include "PluginProcessor.h"
#include "Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::lv2
{

class Plugin;

// What a UI open on an instance shares with it: the instance, while it lives.
// The instance closes the link as it goes, so that the UI, which the host may
// clean up later, never reaches into freed memory.
class UiLink
{
public:
    explicit UiLink (Plugin& p) : plugin (&p) {}

    // Calls use (plugin) if the instance still lives, which it then does
    // until use returns. False once it is gone. Keep use short: the
    // instance's cleanup waits for it.
    template <typename Use>
    bool with (Use&& use)
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (plugin == nullptr)
            return false;
        use (*plugin);
        return true;
    }

    // On the framework's thread only, where the instance is destroyed and
    // the link closed: there the instance lives while this is not null, and
    // no lock is needed. Callers there often hold a parameter's listener
    // lock (a gesture's callbacks run under it), which the UI's port events
    // take with this link's lock held: taking this lock there could deadlock.
    Plugin* onFrameworkThread() const { return plugin; }

    // Framework's thread.
    void close()
    {
        const std::lock_guard<std::mutex> hold (lock);
        plugin = nullptr;
    }

private:
    std::mutex lock;
    Plugin* plugin;
};

class Plugin : private juce::AudioProcessorListener
{
public:
    static constexpr int parameters = QuorvelProcessor::parameterCount;
    static constexpr int defaultChunk = 4096; // frames per processor block when the host names no maximum
    static constexpr int largestChunk = 8192;
    static constexpr int midiBytesPerChunk = 16384;

    Plugin (const Layout& layout, double sampleRate, const LV2_Feature* const* features);
    ~Plugin() override;

    void connect (std::uint32_t port, void* data);
    void activate();
    void run (std::uint32_t frames);

    LV2_State_Status store (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // The processor, to be made, changed or destroyed on the framework's
    // thread only (Framework::call); its parameters' values may be read and
    // set from any thread, as the audio thread's MIDI does.
    QuorvelProcessor& processor() { return *ours; }
    const std::shared_ptr<UiLink>& uiLink() const { return link; }
    const Layout& layout() const { return ports; }
    int chunk() const { return chunkFrames; }

    // A change the host has not heard of: the parameter and its plain value
    // (the port's value). UI thread. False when none is waiting.
    bool takeReport (int& parameter, float& value);
    // The host holds `value` on the port of `parameter` (the UI wrote it, or
    // the host told the UI).
    void hostHolds (int parameter, float value);
    // Queues every parameter whose value differs from the host's (a UI that
    // opens brings the host's controls up to date).
    void reportDifferences();

    // The parameter's plain value, as its port carries it.
    float plainValue (int parameter) const;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void readPorts();
    void readEvents (std::uint32_t start, std::uint32_t length);
    void readPosition (const LV2_Atom_Object_Body& object, std::uint32_t size);
    void processChunk (std::uint32_t start, std::uint32_t length);
    void report (int parameter, float plain);
    void prepare();

    void make();
    void destroy();

    const Layout& ports;
    const double rate;
    int chunkFrames = defaultChunk;

    Framework framework; // before the processor: it lives on the framework's thread
    std::unique_ptr<QuorvelProcessor> ours;
    std::shared_ptr<UiLink> link = std::make_shared<UiLink> (*this);
    std::array<int, parameters> parameterOfIndex {}; // processor's parameter index -> Parameter

    // Host features (all optional).
    LV2_URID_Map* map = nullptr;
    struct Urids
    {
        LV2_URID midiEvent = 0, atomObject = 0, atomBlank = 0, atomFloat = 0, atomDouble = 0, atomInt = 0,
                 atomLong = 0, atomString = 0, timePosition = 0, timeBpm = 0, maxBlock = 0, state = 0,
                 atomSequence = 0;
    } urid;

    // Ports.
    std::array<const float*, 2> audioIn {};
    std::array<float*, 2> audioOut {};
    const void* events = nullptr;
    const float* enabledPort = nullptr;
    std::array<const float*, parameters> control {};

    // Audio thread.
    std::array<float, parameters> lastPort {};
    juce::AudioBuffer<float> buffer;
    juce::AudioBuffer<float> dry;
    std::vector<float> silence;   // an unconnected input
    std::vector<float> discarded; // an unconnected output
    juce::MidiBuffer midi;
    // The walk through the run's event sequence, chunk by chunk: the next
    // event's offset in the sequence's body, and the time of the last one
    // read (events come in time order).
    std::size_t nextEvent = sizeof (LV2_Atom_Sequence_Body);
    std::int64_t lastEventFrame = std::numeric_limits<std::int64_t>::min();
    struct HostTime : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override;
        double bpm = 0.0; // 0: the host gave none
    } hostTime;
    float wet = 1.0f;     // 1 processing, 0 bypassed; ramps between them
    bool firstRun = true;
    int fadeFrames = 480;

    // Shared.
    std::atomic<bool> adoptPorts { false };
    std::array<std::atomic<float>, parameters> hostValue {};
    std::array<std::atomic<float>, parameters> pending {};
    std::array<std::atomic<bool>, parameters> dirty {};
    std::atomic<int> reportFrom { 0 }; // where the UI's next scan starts
};

} // namespace quorvel::lv2
