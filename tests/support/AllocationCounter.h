// Counts heap allocations made while a scope is open, on any thread or on the
// scope's own thread only.
//
// Linking AllocationCounter.cpp into a test executable replaces the C
// allocator (malloc and friends; operator new allocates through it), so every
// allocation by our code, the standard library or a framework is seen.
#pragma once

#include <cstddef>

namespace quorvel::test
{

// Starts counting from zero; counting stops when the scope closes.
class AllocationScope
{
public:
    // `thisOne`: where other threads may allocate meanwhile by design (the
    // framework's own thread, its timer thread), only the scope's thread.
    enum class Threads { every, thisOne };

    explicit AllocationScope (Threads threads = Threads::every);
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    std::size_t allocations() const;
};

} // namespace quorvel::test
