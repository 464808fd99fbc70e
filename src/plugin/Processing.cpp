// The audio thread's side: control snapshot, block loop and MIDI control.
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Decibels to linear gain; -100 dB and below is silence.
float gain (float decibels)
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

// The three message kinds the processor listens to, by status byte.
bool isHandledStatus (juce::uint8 status)
{
    return status >= 0x80 && status <= 0xBF;
}
} // namespace

quorvel::Engine::Controls QuorvelProcessor::controls() const
{
    const auto value = [this] (Parameter p) { return raw[p]->load(); };
    const auto choice = [&] (Parameter p) { return static_cast<int> (value (p)); };
    const auto flag = [&] (Parameter p) { return value (p) > 0.5f; };

    quorvel::Engine::Controls c;
    c.x = value (x);
    c.y = value (y);
    c.inputGain = gain (value (inputGain));
    c.threshold = gain (value (threshold));
    c.sensitivity = value (sensitivity);
    c.retrigger = value (retrigger);
    c.memory = value (memory);
    c.attack = value (attack);
    c.hold = value (hold);
    c.decay = value (decay);
    c.resonance = value (resonance);
    c.sweep = value (sweep);
    c.drive = value (drive);
    c.mix = value (mix);
    c.output = gain (value (output));
    c.triggerMode = choice (triggerMode);
    c.sound = choice (sound);
    c.shape = choice (shape);
    c.source = choice (source);
    c.rate = choice (rate);
    c.touch = flag (touch);
    c.repeat = flag (repeat);
    c.tempo = value (tempo);
    c.detector = choice (detector);
    return c;
}

int QuorvelProcessor::assignment (Parameter p) const
{
    return static_cast<int> (raw[p]->load());
}

void QuorvelProcessor::panic()
{
    set (touch, 0.0f);
    engine.panic();
}

void QuorvelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    auto ctl = controls();

    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto bpm = position->getBpm())
                if (std::isfinite (*bpm)) // a broken host tempo leaves the free tempo
                    ctl.tempo = std::clamp (static_cast<float> (*bpm), 30.0f, 300.0f);

    const auto tempoOfBlock = ctl.tempo;
    const auto r = requests.exchange (0);
    const auto s = resetPending.exchange (false);

    if (s)
    {
        set (touch, 0.0f);
        ctl.touch = false;
        engine.reset();
    }

    if ((r & clearPanic) != 0)
    {
        panic();
        ctl.touch = false;
    }
    else if ((r & punchNow) != 0)
    {
        engine.requestPunch();
    }

    const int frames = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    float* left = channels >= 1 ? buffer.getWritePointer (0) : nullptr;
    float* right = channels >= 2 ? buffer.getWritePointer (1) : nullptr;

    auto event = midiMessages.cbegin();
    const auto end = midiMessages.cend();
    constexpr int noEvent = std::numeric_limits<int>::max();
    int nextEvent = event != end ? (*event).samplePosition : noEvent;
    float peak = 0.0f;
    float rawPeak = 0.0f;

    // Between two MIDI events the snapshot stands still: the engine takes the
    // whole stretch as one run.
    for (int i = 0; i < frames;)
    {
        if (nextEvent <= i)
        {
            for (; event != end; ++event)
            {
                const auto metadata = *event;
                if (metadata.samplePosition > i)
                    break;
                // Only complete three-byte note and controller messages become
                // a message object; everything else is passed over.
                if (metadata.numBytes >= 3 && isHandledStatus (metadata.data[0]))
                    midi (juce::MidiMessage (metadata.data[0], metadata.data[1], metadata.data[2]));
            }
            nextEvent = event != end ? (*event).samplePosition : noEvent;
            // One refresh after all of this frame's events: nothing reads the
            // snapshot between them, so it equals a refresh after each. The
            // block's tempo (the host's, if it gave one) stays.
            ctl = controls();
            ctl.tempo = tempoOfBlock;
        }
        const int stop = std::min (nextEvent, frames);

        if (left == nullptr)
        {
            // A buffer without channels (a host that disabled both buses)
            // still runs the engine, on silence.
            for (; i < stop; ++i)
                engine.process ({ 0.0f, 0.0f }, ctl);
            continue;
        }

        const float* inR = right != nullptr ? right : left; // a mono guitar is doubled
        for (int k = i; k < stop; ++k)
        {
            // An infinite sample would hold the meter at infinity for good.
            const float sample = std::max (std::abs (left[k]), std::abs (inR[k]));
            const float level = sample * ctl.inputGain;
            if (level > peak && level <= std::numeric_limits<float>::max())
                peak = level;
            if (sample > rawPeak && sample <= std::numeric_limits<float>::max())
                rawPeak = sample;
        }
        engine.processBlock (left + i, inR + i, left + i, right != nullptr ? right + i : nullptr, stop - i, ctl);
        i = stop;
    }

    float outPeak = 0.0f;
    for (auto* out : { left, right })
        if (out != nullptr)
            for (int k = 0; k < frames; ++k)
                outPeak = std::max (outPeak, std::abs (out[k])); // the engine's output is finite and clamped

    midiMessages.clear();
    inputMeter.store (std::max (peak, inputMeter.load() * 0.85f));
    outputMeter.store (std::max (outPeak, outputMeter.load() * 0.85f));
    publishPickSlice (frames, rawPeak, peak, outPeak, ctl);
}

void QuorvelProcessor::publishPickSlice (int frames, float rawPeak, float gainedPeak, float outPeak,
                                         const quorvel::Engine::Controls& c)
{
    // Taken after every block, so that what the engine gathers always starts
    // at the block before.
    const auto probe = engine.takeProbe();
    if (pickListeners.load (std::memory_order_relaxed) == 0)
    {
        pickSlice = {};
        return;
    }
    auto& s = pickSlice;
    s.seconds += static_cast<float> (frames / engine.rate());
    s.inputPeak = std::max (s.inputPeak, gainedPeak);
    s.outputPeak = std::max (s.outputPeak, outPeak);
    s.level = std::max (s.level, probe.level);
    s.gate = c.threshold;
    s.guard = c.retrigger;
    s.rise = std::max (s.rise, probe.rise);
    if (frames > 0)
        s.needed = probe.needed;
    s.picks += probe.picks;
    s.fires += probe.fires;
    // Clipped at the converter, or at the engine's input ceiling of four.
    s.inputClipped = s.inputClipped || rawPeak >= 1.0f || gainedPeak >= 4.0f;
    if (s.seconds >= pickSliceSeconds)
    {
        pickRing.push (s); // a full ring (no editor draining it) drops the slice
        s = {};
    }
}

void QuorvelProcessor::midi (const juce::MidiMessage& message)
{
    // Note and controller messages are three bytes whose data bytes carry seven
    // bits; anything shorter, or with a status bit in a data byte, is malformed
    // (a controller number of 188 would otherwise pose as note 60).
    if (message.getRawDataSize() < 3)
        return;
    const auto* bytes = message.getRawData();
    if (((bytes[1] | bytes[2]) & 0x80) != 0)
        return;

    int number = 0;
    int value = 0;
    if (message.isController())
    {
        number = message.getControllerNumber();
        value = message.getControllerValue();
    }
    else if (message.isNoteOn())
    {
        number = 128 + message.getNoteNumber();
        value = 127;
    }
    else if (message.isNoteOff())
    {
        number = 128 + message.getNoteNumber();
        value = 0;
    }
    else
    {
        return;
    }
    const int target = learn.load();
    if (target >= 0 && target <= 3 && (number < 128 || target >= 2))
    {
        const auto learned = static_cast<Parameter> (ccX + target);
        bool conflict = false;
        for (const auto other : { ccX, ccY, ccTouch, ccPanic })
            if (other != learned && assignment (other) == number)
                conflict = true;

        if (! conflict)
        {
            set (learned, static_cast<float> (number));
            learn.store (-1);
            if (target >= 2)
                return;
        }
    }

    if (number == assignment (ccX))
        set (x, static_cast<float> (value) / 127.0f);
    if (number == assignment (ccY))
        set (y, static_cast<float> (value) / 127.0f);
    if (number == assignment (ccTouch))
        set (touch, value > 63 ? 1.0f : 0.0f);
    if (number == assignment (ccPanic))
    {
        const bool on = value > 63;
        if (on && ! panicHeld)
            panic();
        panicHeld = on;
    }
    if (number == 120 || number == 123)
        panic();
}
