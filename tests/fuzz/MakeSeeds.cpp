// Writes the seed corpora of the fuzz targets into tests/fuzz/seeds/:
//   make_fuzz_seeds <seeds folder>
// State seeds come from the processor itself (a saved state, its truncations
// and the kinds of state a load must refuse), so they follow the parameter
// set. Engine and block seeds are fixed byte patterns that reach the main
// paths (picks, every voice and shape, MIDI of each kind, requests).
#include "PluginProcessor.h"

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
    return 0;
}
