// A fixed ring of plain records from one producer thread to one consumer
// thread, without locks: the producer owns the write count, the consumer the
// read count, and each publishes its own with a release store that the other
// reads with an acquire load. The slots are part of the object, so neither
// side ever allocates. A full ring refuses the record (the producer drops it)
// rather than overwrite one the consumer may be reading.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quorvel
{

template <typename T, std::size_t capacity> class SpscRing
{
    static_assert ((capacity & (capacity - 1)) == 0 && capacity > 0, "a power of two, so the counts may wrap");
    static_assert (std::is_trivially_copyable_v<T>, "records cross by plain copies");

public:
    // Producer only. False, and nothing written, when the ring is full.
    bool push (const T& item) noexcept
    {
        const auto w = written.load (std::memory_order_relaxed);
        if (w - taken.load (std::memory_order_acquire) >= capacity) return false;
        slots[w & mask] = item;
        written.store (w + 1, std::memory_order_release);
        return true;
    }

    // Consumer only. False when nothing is waiting.
    bool pop (T& item) noexcept
    {
        const auto r = taken.load (std::memory_order_relaxed);
        if (r == written.load (std::memory_order_acquire)) return false;
        item = slots[r & mask];
        taken.store (r + 1, std::memory_order_release);
        return true;
    }

    static constexpr std::size_t size() { return capacity; }

private:
    static constexpr std::uint32_t mask = static_cast<std::uint32_t> (capacity - 1);
    std::array<T, capacity> slots {};
    // Apart, so that the two threads' stores do not share a cache line.
    alignas (64) std::atomic<std::uint32_t> written { 0 };
    alignas (64) std::atomic<std::uint32_t> taken { 0 };
};

} // namespace quorvel
