// The pick view's history: slices of audio into columns of fixed length.
#include "PickHistory.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
constexpr float meterFall = 20.0f; // dB per second
constexpr double meterSeconds = 1.5; // how far back the meter looks
constexpr double clipHoldSeconds = 2.0; // how long a clip light stays lit
// A slice that ends this close to a column's end ends the column.
constexpr double slack = 1e-7;

int columnsIn (double seconds)
{
    return static_cast<int> (std::lround (seconds / PickHistory::columnSeconds));
}

float finiteOrZero (float v)
{
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

float PickHistory::decibels (float linear)
{
    if (!(linear > 0.0f) || !std::isfinite (linear)) return floorDb;
    return std::max (20.0f * std::log10 (linear), floorDb);
}

const PickHistory::Column& PickHistory::column (int age) const
{
    return kept[static_cast<std::size_t> ((newest - age % columns + columns) % columns)];
}

void PickHistory::clear()
{
    held = 0;
    filling = {};
    filled = 0.0;
}

void PickHistory::merge (const PickSlice& s, bool withEvents)
{
    auto& c = filling;
    c.inputDb = std::max (c.inputDb, decibels (s.inputPeak));
    c.outputDb = std::max (c.outputDb, decibels (s.outputPeak));
    c.levelDb = std::max (c.levelDb, decibels (s.level));
    // The settings as they stood at the latest slice.
    c.gateDb = decibels (s.gate);
    c.needed = finiteOrZero (s.needed);
    c.guard = finiteOrZero (s.guard);
    c.rise = std::max (c.rise, finiteOrZero (s.rise));
    c.inputClipped = c.inputClipped || s.inputClipped;
    c.outputClipped = c.outputClipped || s.outputPeak >= 1.0f; // the engine's output ceiling
    if (withEvents)
    {
        c.picks += std::max (s.picks, 0);
        c.fires += std::max (s.fires, 0);
    }
}

void PickHistory::complete()
{
    newest = (newest + 1) % columns;
    kept[static_cast<std::size_t> (newest)] = filling;
    held = std::min (held + 1, columns);
    ++total;
    filling = {};
    filled = 0.0;
}

void PickHistory::add (const PickSlice& slice)
{
    if (!(slice.seconds > 0.0f) || !std::isfinite (slice.seconds)) return;
    // Of a stretch longer than the view only its last columns would show;
    // its picks and punches go with the column it starts in.
    auto left = std::min (static_cast<double> (slice.seconds), (columns + 1) * columnSeconds);
    for (bool first = true; left > 0.0; first = false)
    {
        merge (slice, first);
        const auto room = columnSeconds - filled;
        if (left + slack < room)
        {
            filled += left;
            break;
        }
        left -= room;
        complete();
        if (left < slack) break;
    }
}

float PickHistory::meterDb (bool output) const
{
    auto best = floorDb;
    const auto n = std::min (held, columnsIn (meterSeconds));
    for (int age = 0; age < n; ++age)
    {
        const auto& c = column (age);
        const auto fallen = (output ? c.outputDb : c.inputDb) - meterFall * static_cast<float> (age * columnSeconds);
        best = std::max (best, fallen);
    }
    return best;
}

bool PickHistory::clipLit (bool output) const
{
    const auto n = std::min (held, columnsIn (clipHoldSeconds));
    for (int age = 0; age < n; ++age)
        if (output ? column (age).outputClipped : column (age).inputClipped) return true;
    return false;
}

} // namespace quorvel
