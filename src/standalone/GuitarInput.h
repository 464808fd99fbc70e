// Which input of the audio interface the guitar is plugged into. The
// processor has a stereo bus, and the interface opens two inputs: a guitar on
// input 1 with input 2 empty would otherwise be heard on the left output
// only. So the standalone hands the processor the chosen input alone, which
// the framework's player copies to both of the processor's inputs: the
// doubled mono guitar, exactly what a mono track gives in a host, heard on
// both outputs. "Inputs 1 + 2" passes a stereo rig through as it is.
#pragma once

#include <array>

namespace quorvel::standalone
{

enum class GuitarInput
{
    first,
    second,
    stereo
};

struct GuitarInputChoice
{
    GuitarInput input;
    const char* key;   // as kept in the settings file
    const char* menu;  // in the Options menu
    const char* label; // on the notice's buttons
};

inline constexpr std::array<GuitarInputChoice, 3> guitarInputs { {
    { GuitarInput::first, "1", "Guitar on input 1 (heard on both outputs)", "INPUT 1" },
    { GuitarInput::second, "2", "Guitar on input 2 (heard on both outputs)", "INPUT 2" },
    { GuitarInput::stereo, "1+2", "Stereo pair on inputs 1 + 2", "1 + 2 STEREO" },
} };

inline constexpr const char* guitarInputKey = "guitarInput";

// The choice kept under `key`; anything else (an older file, a hand edit)
// is the default, input 1.
GuitarInput guitarInputFromKey (const char* key);
const GuitarInputChoice& choiceOf (GuitarInput);

// The channels the processor is given for a device's input channels: a
// pointer into `inputs` and how many channels to read from there. A single
// chosen input falls back to the first channel when the device opened fewer
// channels than the choice needs. Real-time safe: pointer arithmetic only.
struct RoutedInputs
{
    const float* const* channels;
    int count;
};

RoutedInputs routeInputs (const float* const* inputs, int numInputs, GuitarInput) noexcept;

} // namespace quorvel::standalone
