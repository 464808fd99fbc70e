// After a state load the framework's parameter state notifies the host only
// of the parameters whose value changed, and the framework's LV2 wrapper
// (JUCE 7.0.5) reports only those: a host that never knew the values (a
// reopened session, whose own copies start from nothing) would keep its stale
// ones. So every value is reported once more after a load, in every format
// but the VST3: a VST3 host reads them all back after a state load anyway,
// and a report would reach it within its own call (setState), where a host
// may hold its locks.
//
// Retire it with the framework's LV2 wrapper: an LV2 of our own reports its
// port values itself after a restore.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvel
{

// Sends each parameter's current value to its listeners (the host's wrapper).
void reportEveryParameter (juce::RangedAudioParameter* const* parameters, std::size_t count);

} // namespace quorvel
