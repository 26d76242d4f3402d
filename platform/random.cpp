#include "platform/random.h"

#include <mutex>

namespace platform {
namespace {

// The classic linear congruential generator of the C run-time: fast, and its draws have
// exactly the 0..32767 range the message layouts were designed around.
class ProcessGenerator final : public RandomSource {
public:
    int Draw() override {
        std::lock_guard lock(mutex_);
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fff);
    }
    void Seed(uint32_t seed) {
        std::lock_guard lock(mutex_);
        state_ = seed;
    }

private:
    std::mutex mutex_;
    uint32_t state_ = 1;
};

ProcessGenerator& Generator() {
    static ProcessGenerator generator;
    return generator;
}

}  // namespace

RandomSource& ProcessRandom() {
    return Generator();
}
void SeedProcessRandom(uint32_t seed) {
    Generator().Seed(seed);
}

}  // namespace platform
