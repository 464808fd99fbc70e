// One LV2 plug-in instance: ports, events, bypass, state.
#include "Plugin.h"

#include "SavedState.h"
#include "workarounds/Base64State.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace quorvel::lv2
{

const Layout* layoutFor (const char* uri)
{
    for (const auto& layout : layouts)
        if (uri != nullptr && std::strcmp (layout.uri, uri) == 0)
            return &layout;
    return nullptr;
}

namespace
{
const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// An atom's size with the padding that brings the next one to 8 bytes.
constexpr std::size_t paddedSize (std::uint32_t size)
{
    return (static_cast<std::size_t> (size) + 7) & ~static_cast<std::size_t> (7);
}

constexpr std::size_t midiEventBytes = 3 + sizeof (std::int32_t) + sizeof (std::uint16_t); // as the MIDI buffer stores one
} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> Plugin::HostTime::getPosition() const
{
    PositionInfo info;
    if (bpm > 0.0)
        info.setBpm (bpm);
    return info;
}

Plugin::Plugin (const Layout& layoutIn, double sampleRate, const LV2_Feature* const* features)
    : ports (layoutIn), rate (sampleRate)
{
    map = static_cast<LV2_URID_Map*> (const_cast<void*> (featureData (features, LV2_URID__map)));
    if (map != nullptr)
    {
        const auto id = [this] (const char* uri) { return map->map (map->handle, uri); };
        urid = { id (LV2_MIDI__MidiEvent), id (LV2_ATOM__Object), id (LV2_ATOM__Blank), id (LV2_ATOM__Float),
                 id (LV2_ATOM__Double), id (LV2_ATOM__Int), id (LV2_ATOM__Long), id (LV2_ATOM__String),
                 id (LV2_TIME__Position), id (LV2_TIME__beatsPerMinute), id (LV2_BUF_SIZE__maxBlockLength),
                 id (stateKey), id (LV2_ATOM__Sequence) };
        // The options name their values by URID: without a map there are none.
        for (auto* option = static_cast<const LV2_Options_Option*> (featureData (features, LV2_OPTIONS__options));
             option != nullptr && option->key != 0; ++option)
        {
            if (option->key != urid.maxBlock || option->value == nullptr)
                continue;
            long frames = 0;
            if (option->type == urid.atomInt && option->size == sizeof (std::int32_t))
                frames = *static_cast<const std::int32_t*> (option->value);
            else if (option->type == urid.atomLong && option->size == sizeof (std::int64_t))
                frames = static_cast<long> (*static_cast<const std::int64_t*> (option->value));
            if (frames > 0)
                chunkFrames = static_cast<int> (std::min<long> (frames, largestChunk));
        }
    }

    midi.ensureSize (midiBytesPerChunk);
    silence.assign (static_cast<std::size_t> (chunkFrames), 0.0f);
    discarded.assign (static_cast<std::size_t> (2 * chunkFrames), 0.0f);
    dry.setSize (ports.channels, chunkFrames);
    try
    {
        Framework::call ([this] { make(); });
    }
    catch (...)
    {
        // What was made goes where it was made, not with this thread's unwinding.
        try
        {
            Framework::call ([this] { destroy(); });
        }
        catch (...)
        {
        }
        throw;
    }
}

void Plugin::make()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
    ours.reset (static_cast<QuorvelProcessor*> (createPluginFilter()));

    const auto set = ports.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (set);
    buses.outputBuses.add (set);
    ours->setBusesLayout (buses);

    parameterOfIndex.fill (-1);
    for (int p = 0; p < parameters; ++p)
    {
        const auto index = ours->ranged[static_cast<std::size_t> (p)]->getParameterIndex();
        if (index >= 0 && index < parameters)
            parameterOfIndex[static_cast<std::size_t> (index)] = p;
        lastPort[static_cast<std::size_t> (p)] = plainValue (p);
        hostValue[static_cast<std::size_t> (p)].store (plainValue (p));
    }

    ours->setPlayHead (&hostTime);
    ours->addListener (this);
    prepare();
}

Plugin::~Plugin()
{
    try
    {
        Framework::call ([this] { destroy(); });
    }
    catch (...)
    {
        destroy(); // the framework could not take it (out of memory): here, rather than never
    }
}

void Plugin::destroy()
{
    // A UI still open on this instance hears that it is gone before its
    // editor is, and asks its host to close it.
    link->close();
    if (ours == nullptr)
        return;
    ours->removeListener (this);
    delete ours->getActiveEditor();
    ours.reset();
}

void Plugin::prepare()
{
    ours->setRateAndBufferSizeDetails (rate, chunkFrames);
    ours->prepareToPlay (rate, chunkFrames);
    fadeFrames = std::max (1, static_cast<int> (std::lround (rate * 0.01)));
}

void Plugin::activate()
{
    Framework::call ([this] { prepare(); });
    firstRun = true;
    hostTime.bpm = 0.0;
}

void Plugin::connect (std::uint32_t port, void* data)
{
    for (int c = 0; c < ports.channels; ++c)
    {
        if (port == ports.audioIn (c))
            audioIn[static_cast<std::size_t> (c)] = static_cast<const float*> (data);
        if (port == ports.audioOut (c))
            audioOut[static_cast<std::size_t> (c)] = static_cast<float*> (data);
    }
    if (port == ports.events())
        events = data;
    if (port == ports.enabled())
        enabledPort = static_cast<const float*> (data);
    if (const auto p = ports.parameterOf (port, parameters); p >= 0)
        control[static_cast<std::size_t> (p)] = static_cast<const float*> (data);
}

float Plugin::plainValue (int parameter) const
{
    return ours->raw[static_cast<std::size_t> (parameter)]->load();
}

void Plugin::report (int parameter, float plain)
{
    const auto p = static_cast<std::size_t> (parameter);
    const auto& range = ours->ranged[p]->getNormalisableRange();
    // A value the host already holds, but for the last bits of a conversion
    // through the normalised range, is no news; and a change still queued
    // is news no more (a controller moved away and back before the host
    // heard of it): sent now, it would move the host's control away.
    if (std::abs (plain - hostValue[p].load()) <= 1.0e-6f * (range.end - range.start))
    {
        dirty[p].store (false);
        return;
    }
    pending[p].store (plain);
    dirty[p].store (true, std::memory_order_release);
}

void Plugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (index < 0 || index >= parameters || parameterOfIndex[static_cast<std::size_t> (index)] < 0)
        return;
    const auto p = parameterOfIndex[static_cast<std::size_t> (index)];
    report (p, ours->ranged[static_cast<std::size_t> (p)]->convertFrom0to1 (newValue));
}

bool Plugin::takeReport (int& parameter, float& value)
{
    const auto from = reportFrom.load();
    for (int k = 0; k < parameters; ++k)
    {
        const auto p = (from + k) % parameters;
        if (dirty[static_cast<std::size_t> (p)].exchange (false, std::memory_order_acquire))
        {
            parameter = p;
            value = pending[static_cast<std::size_t> (p)].load();
            reportFrom.store ((p + 1) % parameters);
            return true;
        }
    }
    return false;
}

void Plugin::hostHolds (int parameter, float value)
{
    if (parameter >= 0 && parameter < parameters)
        hostValue[static_cast<std::size_t> (parameter)].store (value);
}

void Plugin::reportDifferences()
{
    for (int p = 0; p < parameters; ++p)
        report (p, plainValue (p));
}

void Plugin::readPorts()
{
    const bool adopt = adoptPorts.exchange (false, std::memory_order_acquire);
    for (int p = 0; p < parameters; ++p)
    {
        const auto i = static_cast<std::size_t> (p);
        if (control[i] == nullptr)
            continue;
        const float value = *control[i];
        if (std::isnan (value))
            continue; // no setting at all: the parameter keeps its own
        if (adopt && value == lastPort[i])
        {
            // A control the host has not moved since the last run: the
            // restored state's value stands, and the host hears of it.
            lastPort[i] = value;
            hostValue[i].store (value);
            dirty[i].store (false);
            report (p, plainValue (p));
            continue;
        }
        if (value == lastPort[i])
            continue;
        // The host's move is the newest word on this parameter: an older
        // change still queued for it is dropped.
        lastPort[i] = value;
        hostValue[i].store (value);
        dirty[i].store (false);
        auto* parameter = ours->ranged[i];
        const auto normalised = parameter->convertTo0to1 (value);
        if (parameter->getValue() != normalised)
            parameter->setValueNotifyingHost (normalised);
    }
}

void Plugin::readEvents (std::uint32_t start, std::uint32_t length)
{
    // A host, or a plug-in or bridge upstream of it, may send a sequence
    // whose sizes lie. Every size is held against what is left of the bytes
    // the sequence claims before anything behind it is read, and the walk
    // ends for good at the first event that cannot be one (a size past the
    // end, no type, a time before its predecessor's): what follows it cannot
    // be trusted either. The walk goes on where the previous chunk of the
    // run left it, so that every event is read once.
    midi.clear();
    if (events == nullptr || map == nullptr)
        return;
    const auto* sequence = static_cast<const LV2_Atom_Sequence*> (events);
    // The body's time unit is not read: hosts that take their buffers from
    // the common event-buffer code leave it as the allocator gave it.
    if (sequence->atom.type != urid.atomSequence || sequence->atom.size < sizeof (LV2_Atom_Sequence_Body))
        return;
    const std::size_t size = sequence->atom.size;
    const auto* body = reinterpret_cast<const std::uint8_t*> (&sequence->body);
    const auto end = static_cast<std::int64_t> (start) + length;
    std::size_t bytes = 0;
    while (nextEvent + sizeof (LV2_Atom_Event) <= size)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (body + nextEvent);
        const auto left = size - nextEvent - sizeof (LV2_Atom_Event);
        const auto frame = event->time.frames;
        if (event->body.size > left || event->body.type == 0 || frame < lastEventFrame)
        {
            nextEvent = size;
            return;
        }
        if (frame >= end)
            return; // the next chunk's
        lastEventFrame = frame;
        nextEvent += sizeof (LV2_Atom_Event) + std::min (paddedSize (event->body.size), left);
        if (frame < static_cast<std::int64_t> (start))
            continue;
        if (event->body.type == urid.midiEvent)
        {
            // The processor listens to notes and controllers only: complete
            // three-byte messages. What does not fit the buffer prepared for
            // a block is dropped rather than allocated for.
            const auto* data = reinterpret_cast<const std::uint8_t*> (event + 1);
            if (event->body.size == 3 && data[0] >= 0x80 && data[0] <= 0xBF && bytes + midiEventBytes <= midiBytesPerChunk)
            {
                midi.addEvent (data, 3, static_cast<int> (frame - static_cast<std::int64_t> (start)));
                bytes += midiEventBytes;
            }
        }
        else if ((event->body.type == urid.atomObject || event->body.type == urid.atomBlank)
                 && event->body.size >= sizeof (LV2_Atom_Object_Body))
        {
            readPosition (*reinterpret_cast<const LV2_Atom_Object_Body*> (event + 1), event->body.size);
        }
    }
}

void Plugin::readPosition (const LV2_Atom_Object_Body& object, std::uint32_t size)
{
    // The host's tempo, from a time position. The properties are read only
    // within the object's own size, each value only within what is left.
    if (object.otype != urid.timePosition)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (&object);
    for (std::size_t at = sizeof (LV2_Atom_Object_Body); at + sizeof (LV2_Atom_Property_Body) <= size;)
    {
        const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*> (bytes + at);
        const auto left = size - at - sizeof (LV2_Atom_Property_Body);
        if (property->value.size > left)
            return;
        if (property->key == urid.timeBpm)
        {
            const auto* value = property + 1;
            double bpm = 0.0;
            if (property->value.type == urid.atomFloat && property->value.size == sizeof (float))
                bpm = *reinterpret_cast<const float*> (value);
            else if (property->value.type == urid.atomDouble && property->value.size == sizeof (double))
                bpm = *reinterpret_cast<const double*> (value);
            if (std::isfinite (bpm) && bpm > 0.0)
                hostTime.bpm = bpm;
            return;
        }
        at += sizeof (LV2_Atom_Property_Body) + std::min (paddedSize (property->value.size), left);
    }
}

void Plugin::processChunk (std::uint32_t start, std::uint32_t length)
{
    if (start == 0)
    {
        // A new run: its sequence is walked from its first event.
        nextEvent = sizeof (LV2_Atom_Sequence_Body);
        lastEventFrame = std::numeric_limits<std::int64_t>::min();
    }
    const int channels = ports.channels;
    const auto frames = static_cast<int> (length);
    std::array<float*, 2> out {};
    std::array<const float*, 2> in {};
    for (int c = 0; c < channels; ++c)
    {
        const auto i = static_cast<std::size_t> (c);
        in[i] = audioIn[i] != nullptr ? audioIn[i] + start : silence.data();
        out[i] = audioOut[i] != nullptr ? audioOut[i] + start : discarded.data() + i * static_cast<std::size_t> (chunkFrames);
    }

    // Any value but off (a broken one too) keeps the plug-in on.
    const float target = enabledPort != nullptr && *enabledPort <= 0.5f ? 0.0f : 1.0f;
    if (firstRun)
    {
        firstRun = false;
        wet = target;
        if (target == 0.0f)
            ours->processBlockBypassed (buffer, midi);
    }
    const bool fading = wet != target;
    for (int c = 0; c < channels; ++c)
    {
        const auto i = static_cast<std::size_t> (c);
        if (fading)
            std::copy_n (in[i], frames, dry.getWritePointer (c));
        if (out[i] != in[i])
            std::memmove (out[i], in[i], length * sizeof (float));
    }
    if (! fading && target == 0.0f)
        return; // bypassed: the guitar passes untouched

    buffer.setDataToReferTo (out.data(), channels, frames);
    readEvents (start, length);
    ours->processBlock (buffer, midi);
    if (! fading)
        return;

    // Bypass switched: a 10 ms crossfade between the processed and the
    // untouched guitar. Once it is fully off the engine starts clean, so the
    // next switch on fades in a fresh punch.
    const float step = (target > wet ? 1.0f : -1.0f) / static_cast<float> (fadeFrames);
    for (int k = 0; k < frames; ++k)
    {
        wet = std::clamp (wet + step, 0.0f, 1.0f);
        for (int c = 0; c < channels; ++c)
        {
            auto* o = out[static_cast<std::size_t> (c)];
            o[k] = o[k] * wet + dry.getReadPointer (c)[k] * (1.0f - wet);
        }
    }
    if (wet == 0.0f)
        ours->processBlockBypassed (buffer, midi);
}

void Plugin::run (std::uint32_t frames)
{
    readPorts();
    for (std::uint32_t start = 0; start < frames;)
    {
        const auto length = std::min (frames - start, static_cast<std::uint32_t> (chunkFrames));
        processChunk (start, length);
        start += length;
    }
}

LV2_State_Status Plugin::store (LV2_State_Store_Function storeFunction, LV2_State_Handle handle)
{
    if (map == nullptr || storeFunction == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    juce::MemoryBlock block;
    Framework::call ([this, &block] { ours->getStateInformation (block); });
    const auto text = block.toBase64Encoding();
    return storeFunction (handle, urid.state, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, urid.atomString,
                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (map == nullptr || retrieve == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const auto* data = static_cast<const char*> (retrieve (handle, urid.state, &size, &type, &flags));
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != urid.atomString)
        return LV2_STATE_ERR_BAD_TYPE;
    // The processor takes at most 1 MiB; its text in base64 is a third longer.
    constexpr std::size_t longest = 2u << 20;
    const auto length = ::strnlen (data, std::min (size, longest + 1));
    if (length > longest)
        return LV2_STATE_ERR_UNKNOWN;
    // A session file is text anyone can edit. The framework's decoder steps
    // past the end of a broken UTF-8 sequence and allocates whatever size
    // the text's prefix names before it reads a character, so the text must
    // be UTF-8 and its size one a state can have (decodeBase64).
    if (! juce::CharPointer_UTF8::isValidString (data, static_cast<int> (length)))
        return LV2_STATE_ERR_UNKNOWN;
    juce::MemoryBlock block;
    if (decodeBase64 (juce::String::fromUTF8 (data, static_cast<int> (length)),
                      static_cast<std::size_t> (state::sizeLimit), block)
            .failed())
        return LV2_STATE_ERR_UNKNOWN;

    // The processor loads a state whole or not at all; it marks a loaded one
    // for the audio thread, which is not running now (a restore is never
    // called during a run).
    bool loaded = false;
    Framework::call ([this, &block, &loaded]
                     {
                         const bool waiting = ours->resetPending.exchange (false);
                         ours->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
                         loaded = ours->resetPending.load();
                         if (waiting)
                             ours->resetPending.store (true, std::memory_order_release);
                     });
    if (! loaded)
        return LV2_STATE_ERR_UNKNOWN;
    adoptPorts.store (true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

} // namespace quorvel::lv2
