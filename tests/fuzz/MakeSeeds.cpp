// Writes the seed corpora of the fuzz targets into tests/fuzz/seeds/:
//   make_fuzz_seeds <seeds folder>
// State seeds come from the processor itself (a saved state, its truncations
// and the kinds of state a load must refuse), so they follow the parameter
// set. Engine and block seeds are fixed byte patterns that reach the main
// paths (picks, every voice and shape, MIDI of each kind, requests).
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
using P = QuorvelProcessor;
using Bytes = std::vector<std::uint8_t>;

void write (const std::string& folder, const std::string& name, const Bytes& bytes)
{
    std::ofstream out (folder + "/" + name, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

// The state target takes an odd first byte as "XML text follows, wrap it" and
// an even one as "raw block follows".
Bytes asText (const juce::String& xml)
{
    Bytes b { 1 };
    const auto utf8 = xml.toStdString();
    b.insert (b.end(), utf8.begin(), utf8.end());
    return b;
}

Bytes asBlock (const void* data, std::size_t size)
{
    Bytes b { 0 };
    const auto* p = static_cast<const std::uint8_t*> (data);
    b.insert (b.end(), p, p + size);
    return b;
}

juce::String textOf (const juce::XmlElement& xml)
{
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

void stateSeeds (const std::string& folder)
{
    P p;
    p.set (P::decay, 900.0f);
    p.set (P::ccTouch, 188.0f);
    p.set (P::touch, 1.0f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));

    write (folder, "valid-block", asBlock (saved.getData(), saved.getSize()));
    write (folder, "valid-text", asText (textOf (*xml)));
    for (const std::size_t cut : { std::size_t (4), std::size_t (8), std::size_t (9), saved.getSize() / 2, saved.getSize() - 1 })
        write (folder, "truncated-" + std::to_string (cut), asBlock (saved.getData(), cut));

    const auto variant = [&] (const std::string& name, auto change)
    {
        auto copy = std::make_unique<juce::XmlElement> (*xml);
        change (*copy);
        write (folder, name, asText (textOf (*copy)));
    };
    variant ("missing-one", [] (juce::XmlElement& x) { x.removeChildElement (x.getChildElement (3), true); });
    variant ("unknown-extra", [] (juce::XmlElement& x) {
        auto* e = x.createNewChildElement ("PARAM");
        e->setAttribute ("id", "gain");
        e->setAttribute ("value", 1.0);
    });
    variant ("duplicate", [] (juce::XmlElement& x) { x.addChildElement (new juce::XmlElement (*x.getChildElement (5))); });
    const auto setValue = [] (const char* id, const char* value)
    {
        return [id, value] (juce::XmlElement& x) {
            for (auto* e : x.getChildIterator())
                if (e->getStringAttribute ("id") == id)
                    e->setAttribute ("value", value);
        };
    };
    variant ("decay-5000", setValue ("decay", "5000"));
    variant ("value-nan", setValue ("x", "nan"));
    variant ("value-inf", setValue ("y", "inf"));
    variant ("value-word", setValue ("mix", "half"));
    variant ("value-empty", setValue ("drive", ""));
    variant ("rate-1.5", setValue ("rate", "1.5"));
    variant ("wrong-root", [] (juce::XmlElement& x) { x.setTagName ("SOMETHING_ELSE"); });

    const auto text = textOf (*xml).toStdString();
    write (folder, "plain-xml", asBlock (text.data(), text.size()));
    auto lying = Bytes (static_cast<const std::uint8_t*> (saved.getData()),
                        static_cast<const std::uint8_t*> (saved.getData()) + saved.getSize());
    lying[4] = 0xFF; // a length field far beyond the block
    write (folder, "length-too-long", asBlock (lying.data(), lying.size()));
}

Bytes randomBytes (std::uint32_t seed, std::size_t size)
{
    std::mt19937 random (seed);
    Bytes b (size);
    for (auto& v : b)
        v = static_cast<std::uint8_t> (random());
    return b;
}

void fixedSeeds (const std::string& folder, std::uint32_t base)
{
    // Random byte strings of a few lengths: each one steers the target down a
    // different mix of paths, and the fuzzer takes it from there.
    const std::size_t sizes[] = { 16, 64, 256, 1024, 4096, 512, 128, 2048 };
    for (std::uint32_t i = 0; i < std::size (sizes); ++i)
        write (folder, "random-" + std::to_string (i), randomBytes (base + i, sizes[i]));
}
// Small recordings of each kind the renderer reads, from the framework's
// writers; the input target's first byte (the read size) comes first.
void inputSeeds (const std::string& folder)
{
    juce::AudioBuffer<float> audio (2, 3000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.4f * std::sin (0.03f * static_cast<float> (i * (c + 1))));
    const auto seed = [&] (const std::string& name, juce::AudioFormat& format, int channels, int bits, int quality)
    {
        juce::MemoryBlock block;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
                new juce::MemoryOutputStream (block, false), 48000.0, static_cast<unsigned int> (channels), bits, {}, quality));
            if (writer == nullptr)
                return;
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        Bytes b { 37 };
        const auto* p = static_cast<const std::uint8_t*> (block.getData());
        b.insert (b.end(), p, p + block.getSize());
        write (folder, name, b);
    };
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    seed ("wav-16-stereo", wav, 2, 16, 0);
    seed ("wav-24-mono", wav, 1, 24, 0);
    seed ("wav-8-mono", wav, 1, 8, 0);
    seed ("wav-float-stereo", wav, 2, 32, 0);
    seed ("aiff-16-stereo", aiff, 2, 16, 0);
    seed ("aiff-24-mono", aiff, 1, 24, 0);
    seed ("flac-16-stereo", flac, 2, 16, 5);
    seed ("flac-24-mono", flac, 1, 24, 0);
    seed ("ogg-stereo", ogg, 2, 16, 2);
}

// MIDI files: notes, controllers, tempo changes, system exclusive and an
// escape, in ticks per quarter and in SMPTE time.
void midiSeeds (const std::string& folder)
{
    for (const int division : { 480, -25, -29 })
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote (480);
        juce::MidiMessageSequence conductor, player;
        conductor.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        conductor.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 960);
        conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0);
        for (int i = 0; i < 16; ++i)
        {
            player.addEvent (juce::MidiMessage::noteOn (1, 40 + i, 0.8f), i * 120.0);
            player.addEvent (juce::MidiMessage::noteOff (1, 40 + i), i * 120.0 + 60);
            player.addEvent (juce::MidiMessage::controllerEvent (1, 74, i * 8), i * 120.0 + 30);
        }
        const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01 };
        player.addEvent (juce::MidiMessage::createSysExMessage (sysex, 4), 500);
        player.addEvent (juce::MidiMessage::pitchWheel (2, 9000), 700);
        file.addTrack (conductor);
        file.addTrack (player);
        juce::MemoryOutputStream out;
        file.writeTo (out);
        const auto* p = static_cast<const std::uint8_t*> (out.getData());
        Bytes bytes (p, p + out.getDataSize());
        if (division < 0)
        {
            // SMPTE frames a second and 40 ticks a frame, set in the header by
            // hand (the framework's writer shifts a negative number for it).
            bytes[12] = static_cast<std::uint8_t> (256 + division);
            bytes[13] = 40;
        }
        write (folder, "division" + std::to_string (division), bytes);
    }
    // A track with an escape event before a note.
    const Bytes escape { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xe0, 'M', 'T', 'r', 'k', 0, 0, 0, 15,
                         0, 0xf7, 3, 0x81, 0x82, 0xf7, 0x83, 0x60, 0x90, 60, 100, 0, 0xff, 0x2f, 0 };
    write (folder, "escape", escape);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string root = argv[1];
    juce::ScopedJuceInitialiser_GUI framework;
    stateSeeds (root + "/state");
    fixedSeeds (root + "/engine", 100);
    fixedSeeds (root + "/block", 200);
    inputSeeds (root + "/input");
    midiSeeds (root + "/midi");
    return 0;
}
