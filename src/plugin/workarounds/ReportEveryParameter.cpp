/*
 * Sends listeners each parameter's current normalised value, changed or not, in array order.
 */
#include "ReportEveryParameter.h"

namespace quorvel
{

void reportEveryParameter (juce::RangedAudioParameter* const* parameters, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        parameters[i]->sendValueChangedMessageToListeners (parameters[i]->getValue());
}

} // namespace quorvel
