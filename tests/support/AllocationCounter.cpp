/*
 * Replaces the C allocator for the whole executable: each allocating entry point calls note() and
 * then forwards to glibc, while free only forwards. An AllocationScope switches the counting on
 * and off through process-wide state, so scopes must not overlap or nest.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

// glibc's own entry points, which the replacements below forward to.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);

namespace
{
std::atomic<bool> counting { false };
std::atomic<bool> everyThread { true };
std::atomic<std::size_t> count { 0 };
thread_local bool countedThread = false;

// Runs inside malloc, so it must not allocate, or it would recurse.
inline void note()
{
    if (counting.load (std::memory_order_relaxed) && (everyThread.load (std::memory_order_relaxed) || countedThread))
        count.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* malloc (std::size_t n) { note(); return __libc_malloc (n); }
void* calloc (std::size_t n, std::size_t size) { note(); return __libc_calloc (n, size); }
// Counts as one allocation even when the block is resized in place.
void* realloc (void* p, std::size_t n) { note(); return __libc_realloc (p, n); }
void* memalign (std::size_t alignment, std::size_t n) { note(); return __libc_memalign (alignment, n); }
void* aligned_alloc (std::size_t alignment, std::size_t n) { note(); return __libc_memalign (alignment, n); }
int posix_memalign (void** out, std::size_t alignment, std::size_t n)
{
    note();
    void* p = __libc_memalign (alignment, n);
    // Failure is returned as a code and leaves *out untouched, though the attempt was counted.
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void free (void* p) { __libc_free (p); }
}

namespace quorvel::test
{
AllocationScope::AllocationScope (Threads threads)
{
    // Counting is enabled last, once the total and thread filter are set.
    count.store (0);
    everyThread.store (threads == Threads::every);
    countedThread = true;
    counting.store (true);
}

AllocationScope::~AllocationScope()
{
    counting.store (false);
    // Clears the flag of the closing thread, so close the scope where it was opened.
    countedThread = false;
}

std::size_t AllocationScope::allocations() const { return count.load(); }
} // namespace quorvel::test
