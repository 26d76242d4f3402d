/*
 * Backs PacingClock with sleep_for and steady_clock; SystemClock hands out one static instance,
 * built on first use.
 */
#include "platform/pacing_clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

class SteadyClock final : public PacingClock {
public:
    void Sleep(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    uint32_t TickCount() override {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        // The cast keeps only the low 32 bits, so the count wraps about every 49.7 days.
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
};

}  // namespace

PacingClock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace platform
