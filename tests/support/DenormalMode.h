// Flushes denormals to zero while it lives, where the processor can: as hosts
// run plug-ins, so that decaying states end in exact zeros.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace quorvel::test
{

struct DenormalMode
{
    explicit DenormalMode (bool flush)
    {
#if defined(__SSE__)
        saved = _mm_getcsr();
        if (flush)
            _mm_setcsr (saved | 0x8040);
#else
        (void) flush;
#endif
    }
    ~DenormalMode()
    {
#if defined(__SSE__)
        _mm_setcsr (saved);
#endif
    }
    DenormalMode (const DenormalMode&) = delete;
    DenormalMode& operator= (const DenormalMode&) = delete;
    unsigned saved = 0;
};

} // namespace quorvel::test
