// Ardour (7.3 at least) sizes a VST3's audio buffers once, from the buses the
// plug-in shows when it is created (stereo here), and keeps passing that many
// channels after it has negotiated mono in and out for a mono track with
// strict I/O. The framework's VST3 wrapper (JUCE 7.0.5) rightly refuses
// buffers that do not match the agreed layout and hands the processor silence
// instead, so the guitar vanished. Kept stereo, the plug-in is fed the track's
// one channel on both inputs and its first output goes back to the track:
// exactly the doubled-mono processing a mono layout gets. Every other host,
// and Ardour's LV2 hosting, keeps the mono layout.
//
// Retire it when Ardour re-sizes a VST3's buffers after the layout it
// negotiated (test: a mono track with strict I/O, the ardour_runs_vst3_and_lv2
// test, with the check removed).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvel
{

// True when the plug-in runs as a VST3 inside Ardour, which must then be
// offered the stereo layout only.
bool vst3InArdour (juce::AudioProcessor::WrapperType wrapper);

} // namespace quorvel
