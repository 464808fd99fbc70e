// What the detector heard over the last four seconds, for the editor's pick
// view and its meters.
//
// The audio thread sums its blocks into slices of at least a few
// milliseconds (PickSlice) and pushes them into a lock-free ring; the message
// thread drains the ring into this history at each editor tick, where the
// slices become columns of a fixed 12.5 ms, whatever the host's block size:
// short blocks are merged, a long block fills several columns. Each column
// keeps the peaks and the detector's largest rise in its time, the gate and
// the needed rise as they stood, and the picks and punches counted in it.
//
// The meters and the clip lights are read from the columns, not from the
// ticks, so what they show depends on the audio alone: any editor on the same
// history draws the same picture. The history lives with the processor, so
// an editor that is closed and opened again finds it where it was.
//
// Message thread only; standard library only.
#pragma once

#include <array>
#include <cstdint>

namespace quorvel
{

// One stretch of audio as the processor saw it. Plain data, copied through the ring.
struct PickSlice
{
    float seconds = 0.0f; // how long the stretch lasted
    float inputPeak = 0.0f; // linear peak of the gained input (what the detector hears)
    float outputPeak = 0.0f; // linear peak of the output
    float level = 0.0f; // largest 2.5 ms RMS level of the gained input, linear
    float gate = 0.0f; // PICK GATE, linear: the level a pick must pass
    float rise = 0.0f; // the detector's largest rise, dB
    float needed = 0.0f; // the rise it needs at the current PICK SENSE, dB
    float guard = 0.0f;  // GUARD: how long after a pick no other may fire, ms
    int picks = 0; // picks the detector found
    int fires = 0; // punches fired, by any trigger
    bool inputClipped = false; // the input reached full scale, or the gained input the engine's ceiling
};

class PickHistory
{
public:
    static constexpr int columns = 320;
    static constexpr double columnSeconds = 0.0125; // 320 columns: four seconds
    static constexpr float floorDb = -100.0f; // silence, in the columns' decibels

    struct Column
    {
        float inputDb = floorDb, outputDb = floorDb, levelDb = floorDb, gateDb = floorDb;
        float rise = 0.0f, needed = 0.0f; // dB
        float guard = 0.0f;               // ms
        int picks = 0, fires = 0;
        bool inputClipped = false, outputClipped = false;
    };

    void add (const PickSlice& slice);

    // Takes every slice waiting in the ring; true if any came.
    template <typename Ring> bool drain (Ring& from)
    {
        PickSlice slice;
        bool any = false;
        while (from.pop (slice))
        {
            add (slice);
            any = true;
        }
        return any;
    }

    // Forgets every column, and the one being filled.
    void clear();

    // Complete columns held, up to `columns`; `column (0)` is the newest.
    int count() const { return held; }
    const Column& column (int age) const;

    // How many columns were ever completed: changes whenever the picture does.
    std::uint64_t completed() const { return total; }

    // A peak meter over the newest columns: the highest peak, falling at
    // 20 dB per second from where and when it was reached; floorDb if none.
    float meterDb (bool output) const;

    // True while a clip lies within the last two seconds.
    bool clipLit (bool output) const;

    // Decibels of a linear level, floorDb for silence or what is not a number.
    static float decibels (float linear);

private:
    void merge (const PickSlice& slice, bool withEvents);
    void complete();

    std::array<Column, columns> kept {};
    int newest = columns - 1; // index of column (0)
    int held = 0;
    std::uint64_t total = 0;

    Column filling;
    double filled = 0.0; // seconds in `filling`
};

} // namespace quorvel
