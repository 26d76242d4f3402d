#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The C run-time's rand(): whole numbers from 0 to 32767. The step messages and the
// scrambled envelope draw from it on the check thread; tests inject a scripted source.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual int Draw() = 0;  // 0..32767
};

// The one process-wide generator, seeded once when the front end starts.
RandomSource& ProcessRandom();
void SeedProcessRandom(uint32_t seed);

constexpr int kRandMax = 32767;

// `size` bytes from the system's cryptographic source (getrandom on Linux, BCryptGenRandom on
// Windows), for values a stranger must not guess: never from the process generator above.
// False, with `data` left undefined, when the source fails.
[[nodiscard]] bool FillRandomBytes(void* data, size_t size);

}  // namespace platform
