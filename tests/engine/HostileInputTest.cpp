// Whatever comes in, from the guitar or from the controls, the engine must
// keep its output finite and inside full scale, and must still punch once
// the guitar plays normally again.
#include "Engine.h"
#include "EngineInside.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using quorvel::test::inside;
using quorvel::Engine;

namespace
{

constexpr double rate = 48000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Noise
{
    std::uint32_t state = 2463534242u;
    float next() // -1 .. 1
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
};

enum Input { nanIn, plusInf, minusInf, denormal, hugePlus, hugeMinus, fullScaleNoise, silence, everythingAtOnce };

const char* inputName (int kind)
{
    const char* names[] = { "NaN", "+inf", "-inf", "denormals", "+1e30", "-1e30",
                            "full-scale noise", "silence", "all of them mixed" };
    return names[kind];
}

Engine::Frame hostileFrame (int kind, int i, Noise& noise)
{
    switch (kind)
    {
        case nanIn: return { nan, i % 2 ? nan : -nan };
        case plusInf: return { inf, inf };
        case minusInf: return { -inf, -inf };
        case denormal:
        {
            const float d = static_cast<float> (i % 7 + 1) * 1e-41f;
            return { i % 2 ? d : -d, -d };
        }
        case hugePlus: return { 1e30f, 1e30f };
        case hugeMinus: return { -1e30f, -1e30f };
        case fullScaleNoise: return { noise.next(), noise.next() };
        case silence: return { 0.0f, 0.0f };
        default:
        {
            const float left[] = { nan, inf, -inf, 1e30f, -1e30f, 3e-42f, 1.0f, -1.0f };
            return { left[i % 8], noise.next() };
        }
    }
}

// Settings no host should send, but which a broken automation lane or a
// corrupt preset could.
struct HostileControls
{
    const char* name;
    Engine::Controls (*make)();
};

const HostileControls hostileControls[] = {
    { "negative times",
      [] {
          Engine::Controls c;
          c.attack = -10.0f;
          c.hold = -5.0f;
          c.decay = -50.0f;
          c.memory = -20.0f;
          c.retrigger = -1.0f;
          return c;
      } },
    { "far out of range",
      [] {
          Engine::Controls c;
          c.x = 7.0f;
          c.y = -3.0f;
          c.resonance = 2.0f;
          c.sweep = 4.0f;
          c.drive = 3.0f;
          c.sensitivity = 5.0f;
          c.threshold = -1.0f;
          c.inputGain = 1e6f;
          c.mix = 1.5f;
          c.output = 4.0f;
          c.memory = 1e9f;
          c.tempo = 0.0f;
          c.repeat = true;
          return c;
      } },
    { "choices of -3",
      [] {
          Engine::Controls c;
          c.triggerMode = -3;
          c.shape = -3;
          c.rate = -3;
          c.repeat = true;
          c.tempo = 0.0f;
          c.x = -7.0f;
          c.y = 7.0f;
          return c;
      } },
    { "choices of 99",
      [] {
          Engine::Controls c;
          c.triggerMode = 99;
          c.shape = 99;
          c.rate = 99;
          c.repeat = true;
          c.tempo = 1e9f;
          c.resonance = -1.0f;
          return c;
      } },
};

class HostileInput : public testing::TestWithParam<int>
{
};

// Every frame of the stretch: finite and within full scale.
#define EXPECT_SANE(out, what)                                                              \
    for (int ch = 0; ch < 2; ++ch)                                                          \
    {                                                                                       \
        ASSERT_TRUE (std::isfinite (out[ch])) << what << " frame " << i << " channel " << ch; \
        ASSERT_LE (std::abs (out[ch]), 1.0f) << what << " frame " << i << " channel " << ch; \
    }

TEST_P (HostileInput, OutputStaysSaneAndTheEngineRecovers)
{
    const int sound = GetParam();
    const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.55, 0.6f, 0.3);
    // Half a second of quiet first, so that the level follower has forgotten
    // even a full-scale stretch and the attack stands out again.
    const auto laterNote = quorvel::test::pluckedNote (rate, 196.0, 0.75, 0.6f, 0.5);

    for (int source : { 0, 1 })
        for (int kind = nanIn; kind <= everythingAtOnce; ++kind)
            for (const auto& hc : hostileControls)
            {
                SCOPED_TRACE (testing::Message() << "source " << source << ", " << inputName (kind) << ", "
                                                 << hc.name);
                Engine e;
                e.prepare (rate);
                auto c = hc.make();
                c.sound = sound;
                c.source = source;

                // The bad stretch, with every kind of trigger going off.
                Noise noise;
                for (int i = 0; i < 2400; ++i)
                {
                    c.touch = (i / 300) % 2 == 1;
                    if (i % 500 == 250)
                        e.requestPunch();
                    const auto out = e.process (hostileFrame (kind, i, noise), c);
                    EXPECT_SANE (out, "bad input");
                }
                c.touch = false;

                // The guitar plays normally again under the same settings: the
                // output is sane and not silent.
                float loudest = 0.0f;
                for (int i = 0; i < static_cast<int> (note.size()); ++i)
                {
                    const auto out = e.process ({ note[i], note[i] }, c);
                    EXPECT_SANE (out, "after the bad input");
                    loudest = std::max (loudest, std::abs (out[0]));
                }
                EXPECT_GT (loudest, 1e-3f);

                // And with ordinary settings the next pick is detected by
                // itself and punches again.
                Engine::Controls ordinary;
                ordinary.sound = sound;
                ordinary.source = source;
                const int before = e.punchCount.load();
                float loudestWet = 0.0f;
                for (int i = 0; i < static_cast<int> (laterNote.size()); ++i)
                {
                    const auto out = e.process ({ laterNote[i], laterNote[i] }, ordinary);
                    EXPECT_SANE (out, "ordinary settings");
                    ASSERT_TRUE (std::isfinite (inside (e).output.lastWet[0]) && std::isfinite (inside (e).output.lastWet[1]));
                    loudestWet = std::max ({ loudestWet, std::abs (inside (e).output.lastWet[0]), std::abs (inside (e).output.lastWet[1]) });
                }
                EXPECT_GT (e.punchCount.load(), before);
                EXPECT_GT (loudestWet, 1e-3f);
            }
}

// A setting that is not a number (a broken host's automation) silences the
// punch while it lasts, but must not leave the DC blocker holding a NaN that
// mutes every later punch until the next reset.
TEST (HostileSettings, ANonFiniteDriveDoesNotMuteLaterPunches)
{
    for (float bad : { nan, inf, -inf })
    {
        SCOPED_TRACE (testing::Message() << "drive " << bad);
        Engine e;
        e.prepare (rate);
        Engine::Controls c;
        const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.5, 0.6f, 0.05);
        c.drive = bad;
        for (std::size_t i = 0; i < note.size(); ++i)
            e.process ({ note[i], note[i] }, c);
        ASSERT_GT (e.punchCount.load(), 0);

        c.drive = 0.3f;
        e.requestPunch();
        float loudestWet = 0.0f;
        for (int i = 0; i < 4800; ++i)
        {
            const float s = note[static_cast<std::size_t> (i) % note.size()];
            e.process ({ s, s }, c);
            loudestWet = std::max (loudestWet, std::abs (inside (e).output.lastWet[0]));
        }
        EXPECT_GT (loudestWet, 1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P (EveryVoice, HostileInput, testing::Values (0, 1, 2, 3, 4, 5, 99, -3),
                          [] (const testing::TestParamInfo<int>& info) {
                              return info.param < 0 ? "SoundMinus" + std::to_string (-info.param)
                                                    : "Sound" + std::to_string (info.param);
                          });

} // namespace
