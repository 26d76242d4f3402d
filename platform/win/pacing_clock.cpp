/*
 * Hands out one process-wide clock whose sleep and millisecond tick count come straight from the
 * Windows calls.
 */
#include "platform/pacing_clock.h"

#include <windows.h>

namespace platform {
namespace {

class TickClock final : public PacingClock {
public:
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
    uint32_t TickCount() override { return GetTickCount(); }
};

}  // namespace

PacingClock& SystemClock() {
    static TickClock clock;
    return clock;
}

}  // namespace platform
