// The LV2 plug-ins' identity and port layout, shared by the plug-in, its UI
// and the program that writes their description, so that the three can never
// disagree on which index is which port.
//
// Two plug-ins share one binary: the stereo one (two guitar inputs, two
// outputs) and the mono one (one and one, processed as the doubled mono
// guitar). Their ports, in index order:
//
//   audio inputs, audio outputs, the event input (MIDI and the host's time
//   position), the bypass switch ("enabled"), then one control input per
//   processor parameter, in the processor's parameter order.
#pragma once

#include <cstdint>

namespace quorvel::lv2
{

// Hosts store these in their sessions: never change them.
inline constexpr const char* stereoUri = "urn:tamblewick:quorvel";
inline constexpr const char* monoUri = "urn:tamblewick:quorvel-mono";
inline constexpr const char* uiUri = "urn:tamblewick:quorvel:UI";
// The state property the first LV2 build wrote (the processor's saved state,
// base64 as the framework's MemoryBlock writes it): kept, so that sessions
// and presets saved with it load, and so that both plug-ins read each other's.
inline constexpr const char* stateKey = "urn:tamblewick:quorvel:StateString";

struct Layout
{
    const char* uri;
    int channels; // audio inputs, and as many outputs

    std::uint32_t audioIn (int channel) const { return static_cast<std::uint32_t> (channel); }
    std::uint32_t audioOut (int channel) const { return static_cast<std::uint32_t> (channels + channel); }
    std::uint32_t events() const { return static_cast<std::uint32_t> (2 * channels); }
    std::uint32_t enabled() const { return events() + 1; }
    std::uint32_t parameter (int p) const { return enabled() + 1 + static_cast<std::uint32_t> (p); }
    std::uint32_t portCount (int parameters) const { return parameter (parameters); }
    // The parameter behind a port index, or -1 for any other port.
    int parameterOf (std::uint32_t port, int parameters) const
    {
        return port >= parameter (0) && port < portCount (parameters) ? static_cast<int> (port - parameter (0)) : -1;
    }
};

inline constexpr Layout layouts[] = { { stereoUri, 2 }, { monoUri, 1 } };

// The layout of the plug-in with this URI, or nullptr.
const Layout* layoutFor (const char* uri);

} // namespace quorvel::lv2
