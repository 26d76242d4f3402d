#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pacing_clock.h"

// Records each pause and sleeps a tenth of it for real, so the listener still gets its time
// between the search passes while a 10-second test takes one.
class ScaledClock final : public platform::PacingClock {
public:
    explicit ScaledClock(uint32_t divisor = 10) : divisor_(divisor) {}
    void Sleep(uint32_t milliseconds) override {
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(milliseconds);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / divisor_));
    }
    uint32_t TickCount() override {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    std::vector<uint32_t> Pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    uint32_t divisor_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> pauses_;
};
