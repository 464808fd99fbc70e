// After a state load the host hears every parameter's value, not only the
// values the load changed: a host whose own copies are stale (a reopened
// session) learns them all.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using P = QuorvelProcessor;

TEST (State, ALoadReportsEveryParameterToTheHost)
{
    QuorvelProcessor source;
    source.set (P::decay, 480.0f);
    source.set (static_cast<P::Parameter> (P::parameterCount - 1), 1.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            reported[index] = value;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> reported;
    } listener;

    // The second load of the same state changes no value, so whatever the
    // host hears then is the report of every parameter.
    QuorvelProcessor p;
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    p.addListener (&listener);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    p.removeListener (&listener);

    const auto& parameters = p.getParameters();
    ASSERT_EQ (parameters.size(), P::parameterCount);
    for (int i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (parameters[i]->getName (64));
        ASSERT_EQ (listener.reported.count (i), 1u) << "parameter " << i << " of " << parameters.size() << " was not reported";
        EXPECT_EQ (listener.reported[i], parameters[i]->getValue());
    }
}
} // namespace
