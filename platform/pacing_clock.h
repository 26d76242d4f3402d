#pragma once

#include <cstdint>

namespace platform {

// Sleep and GetTickCount. The check run paces itself with pauses only; tests swap in a
// recording clock so a whole run takes milliseconds and its pauses can be asserted.
class PacingClock {
public:
    virtual ~PacingClock() = default;
    virtual void Sleep(uint32_t milliseconds) = 0;
    // Milliseconds since an arbitrary start, wrapping like a 32-bit tick count.
    virtual uint32_t TickCount() = 0;
};

// The real clock. The program never uses another one.
PacingClock& SystemClock();

}  // namespace platform
