#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/pacing_clock.h"

// A pacing clock that does not sleep: it records every pause and advances a virtual tick
// count, so a whole paced run takes milliseconds and its pauses can be asserted.
class RecordingClock final : public platform::PacingClock {
public:
    void Sleep(uint32_t milliseconds) override {
        std::function<void(size_t)> hook;
        size_t index;
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(milliseconds);
            now_ += milliseconds;
            index = pauses_.size() - 1;
            hook = onSleep_;
        }
        if (hook)
            hook(index);
    }
    uint32_t TickCount() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    std::vector<uint32_t> Pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    uint64_t TotalMs() const {
        std::lock_guard lock(mutex_);
        uint64_t total = 0;
        for (uint32_t p : pauses_)
            total += p;
        return total;
    }
    // Called after each recorded pause with its index (0-based), on the sleeping thread.
    void OnSleep(std::function<void(size_t)> hook) {
        std::lock_guard lock(mutex_);
        onSleep_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> pauses_;
    uint32_t now_ = 0;
    std::function<void(size_t)> onSleep_;
};
