// Prints the five envelope shapes at the default attack, hold and decay (or
// at the ones given as arguments), sampled from the engine's own curve, as a
// table gnuplot can draw: time in milliseconds, then one column per shape.
//   quorvel-envelopes [attack-ms hold-ms decay-ms] [frames]
#include "Engine.h"

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    quorvel::Engine::Controls c;
    if (argc >= 4)
    {
        c.attack = std::strtof (argv[1], nullptr);
        c.hold = std::strtof (argv[2], nullptr);
        c.decay = std::strtof (argv[3], nullptr);
    }
    const int points = argc >= 5 ? std::atoi (argv[4]) : 600;
    if (points < 2 || points > 100000)
    {
        std::fprintf (stderr, "quorvel-envelopes: frames must be 2 to 100000\n");
        return 2;
    }

    // A little past the end, so every curve is seen back at rest.
    const float total = (c.attack + c.hold + c.decay) * 0.001f * 1.1f;
    std::printf ("ms Slam \"Round Punch\" \"Reverse Swell\" \"Double Knock\" \"Hard Gate\"\n");
    for (int i = 0; i < points; ++i)
    {
        const float t = total * static_cast<float> (i) / static_cast<float> (points - 1);
        std::printf ("%.4f", static_cast<double> (t * 1000.0f));
        for (int shape = 0; shape < 5; ++shape)
        {
            c.shape = shape;
            std::printf (" %.6f", static_cast<double> (quorvel::Engine::envelope (t, c)));
        }
        std::printf ("\n");
    }
    return std::ferror (stdout) ? 1 : 0;
}
