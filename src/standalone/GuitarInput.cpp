/*
 * Turns a settings key into an input choice, finds a choice's table row, and maps the choice to a
 * channel pointer and count.
 */
#include "GuitarInput.h"

#include <cstring>

namespace quorvel::standalone
{

GuitarInput guitarInputFromKey (const char* key)
{
    for (const auto& choice : guitarInputs)
        if (key != nullptr && std::strcmp (key, choice.key) == 0)
            return choice.input;
    return GuitarInput::first;
}

const GuitarInputChoice& choiceOf (GuitarInput input)
{
    for (const auto& choice : guitarInputs)
        if (choice.input == input)
            return choice;
    // A value missing from the table gets the first row, so the returned reference stays valid.
    return guitarInputs[0];
}

RoutedInputs routeInputs (const float* const* inputs, int numInputs, GuitarInput input) noexcept
{
    // The zero count keeps readers off a pointer that may be null.
    if (inputs == nullptr || numInputs <= 0)
        return { inputs, 0 };
    switch (input)
    {
        case GuitarInput::stereo: return { inputs, numInputs };
        // With two channels open this starts at index 1; with one, at index 0.
        case GuitarInput::second: return { numInputs > 1 ? inputs + 1 : inputs, 1 };
        case GuitarInput::first:
        default: return { inputs, 1 };
    }
}

} // namespace quorvel::standalone
