// The bypass switch ("enabled") as a host moves it: each channel crosses
// from the processed to its own untouched guitar, over 10 ms at any rate,
// in both directions, and once the plug-in is fully off the engine starts
// clean, so that a punch still ringing when it was switched off does not
// come back when it is switched on again.
#include "Lv2Host.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using P = QuorvelProcessor::Parameter;
using quorvel::test::Lv2Host;
using Channels = std::vector<std::vector<float>>;

constexpr std::size_t block = 256;

// `input` through the plug-in in blocks of 256 frames, switched on while
// `on (frame)` holds for a block's first frame; `events (start)` may write
// the block's events.
Channels render (Lv2Host& host, const Channels& input, const std::function<bool (std::size_t)>& on,
                 const std::function<void (std::size_t)>& events = {})
{
    auto out = input;
    for (std::size_t start = 0; start < input[0].size(); start += block)
    {
        host.enabled = on (start) ? 1.0f : 0.0f;
        if (events)
            events (start);
        host.run (input, out, start, static_cast<uint32_t> (std::min (block, input[0].size() - start)));
    }
    return out;
}

// No punches (pads only, none touched) and a quiet dry path: processed and
// untouched differ steadily.
void steady (Lv2Host& host)
{
    host.port (P::triggerMode) = 2.0f;
    host.port (P::mix) = 0.0f;
    host.port (P::output) = -12.0f;
}

TEST (Lv2Bypass, EachChannelCrossesToItsOwnGuitar)
{
    constexpr double rate = 48000.0;
    const auto fade = static_cast<std::size_t> (rate * 0.01);
    const std::size_t off = 40 * block, on = 80 * block;
    const auto tone = quorvel::test::steadyTone (rate, 220.0, 0.5, 0.5f);
    const auto other = quorvel::test::steadyTone (rate, 331.0, 0.5, 0.3f);
    const std::vector<float> silence (tone.size(), 0.0f);
    const auto switched = [&] (std::size_t frame) { return frame < off || frame >= on; };

    // A silent channel stays silent through both fades, whatever the other
    // one carries.
    for (const auto& input : { Channels { tone, silence }, Channels { silence, tone } })
    {
        Lv2Host host (quorvel::lv2::stereoUri, rate, { true, static_cast<int> (block) });
        ASSERT_TRUE (host.ready());
        steady (host);
        const auto out = render (host, input, switched);
        for (std::size_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (c == 0 ? "left" : "right");
            const bool quiet = input[c][100] == 0.0f;
            if (quiet)
                for (std::size_t i = 0; i < out[c].size(); ++i)
                    ASSERT_EQ (out[c][i], 0.0f) << i;
            else
                EXPECT_NE (out[c][off + fade / 2], input[c][off + fade / 2]); // the fade is heard on the other
        }
    }

    // Two different guitars: through the fade out each channel is the same
    // blend of its own processed and its own untouched signal (the
    // processed one as a plug-in never switched off gives it).
    const Channels two { tone, other };
    Lv2Host switchedHost (quorvel::lv2::stereoUri, rate, { true, static_cast<int> (block) });
    Lv2Host alwaysOn (quorvel::lv2::stereoUri, rate, { true, static_cast<int> (block) });
    steady (switchedHost);
    steady (alwaysOn);
    const auto out = render (switchedHost, two, switched);
    const auto processed = render (alwaysOn, two, [] (std::size_t) { return true; });
    int compared = 0;
    for (std::size_t i = off; i < off + fade; ++i)
    {
        const auto blend = [&] (std::size_t c)
        { return (out[c][i] - two[c][i]) / (processed[c][i] - two[c][i]); };
        if (std::abs (processed[0][i] - two[0][i]) < 0.05f || std::abs (processed[1][i] - two[1][i]) < 0.05f)
            continue; // too close to tell the blend
        ++compared;
        const auto expected = 1.0f - static_cast<float> (i - off + 1) / static_cast<float> (fade);
        EXPECT_NEAR (blend (0), expected, 2.0e-3f) << i;
        EXPECT_NEAR (blend (1), expected, 2.0e-3f) << i;
    }
    EXPECT_GT (compared, static_cast<int> (fade / 4));
}

// Where a fade ends: the first frame from which the output is `target`
// exactly, up to `until`.
std::size_t settlesAt (const std::vector<float>& out, const std::vector<float>& target, std::size_t from, std::size_t until)
{
    std::size_t settled = until;
    for (std::size_t i = until; i-- > from;)
    {
        if (out[i] != target[i])
            break;
        settled = i;
    }
    return settled;
}

TEST (Lv2Bypass, FadesLastTenMillisecondsAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto tenMs = static_cast<long> (std::lround (rate * 0.01));
        const auto tone = quorvel::test::steadyTone (rate, 220.0, 0.6, 0.5f);
        const std::size_t off = 50 * block, on = 100 * block;
        Lv2Host host (quorvel::lv2::monoUri, rate, { true, static_cast<int> (block) });
        ASSERT_TRUE (host.ready());
        steady (host);
        const auto out = render (host, { tone }, [&] (std::size_t f) { return f < off || f >= on; })[0];

        // Off: from the processed sound to the guitar itself.
        const auto offEnds = settlesAt (out, tone, off, on);
        EXPECT_NEAR (static_cast<long> (offEnds - off), tenMs, 1);

        // On: from the guitar to the processed sound, which a plug-in
        // started at that moment gives from its first frame.
        Lv2Host fresh (quorvel::lv2::monoUri, rate, { true, static_cast<int> (block) });
        steady (fresh);
        const std::vector<float> rest (tone.begin() + static_cast<long> (on), tone.end());
        auto processed = render (fresh, { rest }, [] (std::size_t) { return true; })[0];
        processed.insert (processed.begin(), on, 0.0f);
        const auto onEnds = settlesAt (out, processed, on, out.size());
        EXPECT_NEAR (static_cast<long> (onEnds - on), tenMs, 1);
        EXPECT_NE (out[on + 1], tone[on + 1]);
    }
}

TEST (Lv2Bypass, APunchRingingWhenSwitchedOffDoesNotComeBackWhenSwitchedOn)
{
    constexpr double rate = 48000.0;
    const auto guitar = quorvel::test::steadyTone (rate, 196.0, 1.0, 0.3f);
    const std::size_t press = 4 * block, off = 20 * block, on = 60 * block;
    // A long punch on the live guitar, from the pad (note 60).
    const auto punchy = [] (Lv2Host& host)
    {
        host.port (P::triggerMode) = 2.0f;
        host.port (P::source) = 1.0f;
        host.port (P::decay) = 1800.0f;
        host.port (P::hold) = 100.0f;
        host.port (P::mix) = 1.0f;
        host.port (P::ccTouch) = 128.0f + 60.0f;
    };
    const auto switched = [&] (std::size_t f) { return f < off || f >= on; };

    Lv2Host punched (quorvel::lv2::monoUri, rate, { true, static_cast<int> (block) });
    Lv2Host untouched (quorvel::lv2::monoUri, rate, { true, static_cast<int> (block) });
    ASSERT_TRUE (punched.ready() && untouched.ready());
    punchy (punched);
    punchy (untouched);
    const auto out = render (punched, { guitar }, switched,
                             [&] (std::size_t start)
                             {
                                 if (start == press)
                                     punched.midi (0, 0x90, 60, 100);
                                 if (start == press + block)
                                     punched.midi (0, 0x80, 60, 0);
                                 if (start == off - block)
                                     EXPECT_EQ (punched.processor().engine.punchCount.load(), 1);
                             })[0];
    const auto plain = render (untouched, { guitar }, switched)[0];

    // The punch is heard until the switch, and still rings into the fade.
    EXPECT_NE (out[off - 10], plain[off - 10]);
    EXPECT_NE (out[off + 10], plain[off + 10]);
    // Switched on again, both start from a clean engine on the same guitar.
    for (std::size_t i = on; i < out.size(); ++i)
        ASSERT_EQ (out[i], plain[i]) << i;
}

} // namespace
