// The hit memory's preparation and captures, off the hot path.
#include "HitMemory.inl"

namespace quorvel::stages
{

void HitMemory::prepare (double rate)
{
    const auto size = static_cast<std::size_t> (std::ceil (0.7 * rate)) + 8;
    for (auto* buffers : { &history, &body })
        for (auto& b : *buffers)
            b.assign (size, 0.0f);
}

void HitMemory::reset (double rate)
{
    sampleRate = rate;
    fadeStep = static_cast<float> (1.0 / (rate * 0.004));
    preRollLimit = static_cast<int> (rate * 0.003);
    crossfadeLimit = static_cast<int> (rate * 0.006);

    for (auto* buffers : { &history, &body })
        for (auto& b : *buffers)
            std::fill (b.begin(), b.end(), 0.0f);
    writeIndex = historyFill = bodyLength = captureWrite = captureTarget = 0;
    bodyPeak = 0.0f;
    bodyPos = 0.0;
    bodyFade = 1.0f;
    captureActive = bodyValid = false;

    // The caches hold no state of the sound, but a new preparation may change
    // what their keys mean, so they start empty.
    pitchSemitones = 0.0f;
    pitchRatio = 1.0;
    loopOfLength = -1;
}

int HitMemory::captureLength (const Controls& c) const
{
    // Truncation of anything below 16 (or of a NaN) gives 16; the buffer's
    // last slot is never used, so the body stays shorter than the history.
    const double target = sampleRate * static_cast<double> (c.memory) * 0.001;
    const int longest = bufferSize() - 1;
    if (! (target >= 16.0))
        return 16;
    return target >= longest ? longest : static_cast<int> (target);
}

void HitMemory::beginCapture (const Controls& c)
{
    const int size = bufferSize();
    captureTarget = captureLength (c);
    const int n = std::min ({ captureTarget / 4, preRollLimit, historyFill });

    bodyPeak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
        {
            const float s = history[ch][(writeIndex + size - n + k) % size];
            body[ch][k] = s;
            bodyPeak = std::max (bodyPeak, std::abs (s));
        }

    bodyLength = captureWrite = n;
    captureActive = true;
    bodyValid = n >= 1 && bodyPeak > 1e-6f;
}

void HitMemory::captureRecent (const Controls& c)
{
    const int size = bufferSize();
    const int n = std::min (captureLength (c), historyFill);
    if (n < 1)
        return;

    const int first = (writeIndex + size - n) % size;
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
            peak = std::max (peak, std::abs (history[ch][(first + k) % size]));
    if (peak < 1e-5f)
        return;

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
            body[ch][k] = history[ch][(first + k) % size];

    bodyLength = n;
    captureActive = false;
    bodyValid = true;
    bodyPos = 0.0;
}

float HitMemory::bodyRead (int channel, double position) const
{
    const BodyLoop loop = bodyLoop();
    return bodyReadFolded (channel, arithmetic::wrapOnce (std::max (position, 0.0), loop.length), loop);
}

} // namespace quorvel::stages
